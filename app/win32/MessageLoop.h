#pragma once

// The program's message loop and the main-thread queue's wake-up in it.
//
// A worker that queues a call posts one message to a message-only window; the
// window's procedure runs the queue. Posted messages reach every message loop
// of the thread, so calls run also while a modal loop turns (the port dialog's,
// the title bar's move loop, the list's drag detection). A flag coalesces the
// wake-ups: at most one message is on its way, and signalling allocates nothing.
// Thread: main thread, except the wake hook the queue calls from workers.

#include <windows.h>

#include <memory>

#include "app/win32/BaseWindow.h"

namespace pallador {

class TQueueWindow : public TBaseWindow<TQueueWindow> {
 public:
  // Creates the window and sets the queue's wake hook; throws std::system_error.
  TQueueWindow();
  // Unsets the hook first: a worker still inside it posts to a window that is gone, which is
  // harmless.
  ~TQueueWindow();
  TQueueWindow(const TQueueWindow&) = delete;
  TQueueWindow& operator=(const TQueueWindow&) = delete;

  struct TState;

 private:
  friend class TBaseWindow<TQueueWindow>;
  LRESULT HandleMessage(UINT Message, WPARAM WParam, LPARAM LParam);

  // Shared with the wake hook, which a worker may still be running when this object goes.
  std::shared_ptr<TState> State_;
};

// Keyboard navigation, then translation and dispatch, for one message: Tab
// moves between the controls of the message's top-level window, and Enter and
// Esc turn into its IDOK and IDCANCEL commands.
void DispatchMessageOf(MSG& Message);

// Dispatches messages until WM_QUIT; returns its exit code.
int RunMessageLoop();

// Dispatches the messages waiting now, without blocking; false after WM_QUIT
// (which is posted again for the loop around).
bool DispatchWaitingMessages();

}  // namespace pallador
