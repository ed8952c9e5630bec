#pragma once

// Keeps a top-level window's keyboard focus on the control that had it: when
// the window is activated again (Alt+Tab away and back) and when a modal
// dialog that a control opened has closed, the focus goes back to that
// control rather than to the frame, where keys do nothing.
// Thread: the window's thread.

#include <windows.h>

namespace pallador {

class TFocusKeeper {
 public:
  // Answers WM_ACTIVATE and WM_SETFOCUS of Window; true when it answered
  // (the window procedure then returns 0), false for the default procedure.
  bool HandleMessage(HWND Window, UINT Message, WPARAM WParam);
  // Takes the focused control of Window, when the focus is on one.
  void Remember(HWND Window);
  // Remembers Control as the one to give the focus to.
  void Remember(HWND Window, HWND Control);
  // Gives the focus to the remembered control, or to the first one that takes
  // it when that control is gone, hidden or disabled; false when none can.
  bool Restore(HWND Window);

 private:
  HWND Control_ = nullptr;
};

}  // namespace pallador
