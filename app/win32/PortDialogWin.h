#pragma once

// The port configuration dialog as a Win32 window over TPortDialogModel (see
// PortDialogModel.h for what it forwards and draws): an in-memory window with
// its own modal loop, the owner disabled while it runs.
// Thread: main thread.

#include <windows.h>

#include "app/model/PortDialogModel.h"
#include "app/win32/BaseWindow.h"
#include "app/win32/FocusKeeper.h"
#include "app/win32/UniqueHandle.h"

namespace pallador {

class TPortDialogWin : public TBaseWindow<TPortDialogWin> {
 public:
  // Model must outlive the dialog.
  TPortDialogWin(HWND Owner, TPortDialogModel& Model);
  // Destroys the window (its last messages reach this object) if it is still open.
  ~TPortDialogWin();
  TPortDialogWin(const TPortDialogWin&) = delete;
  TPortDialogWin& operator=(const TPortDialogWin&) = delete;

  // The window and its controls, filled from the model, centred, not yet
  // shown; throws std::system_error.
  void Create();
  // Shows it, runs messages until it closes, destroys it; true when it closed with OK.
  bool RunModal();

  HWND BindField() const { return edBindIP_; }
  HWND DestinationField() const { return edDestinationIP_; }
  HWND OkButton() const { return btOk_; }
  bool Closed() const { return Closed_; }
  bool Accepted() const { return Accepted_; }

 private:
  friend class TBaseWindow<TPortDialogWin>;
  LRESULT HandleMessage(UINT Message, WPARAM WParam, LPARAM LParam);
  void Command(int Id, int Code);
  void Layout();
  void Paint();
  void ShowOkState();
  void Close(bool Ok);

  HWND Owner_;
  TPortDialogModel& Model_;
  // The controls are the window's children: they go with it.
  HWND lbUniverse_ = nullptr;
  HWND edUniverse_ = nullptr;
  HWND edBindIP_ = nullptr;
  HWND sLabel2_ = nullptr;
  HWND edDestinationIP_ = nullptr;
  HWND lbDestinationIP_ = nullptr;
  HWND btOk_ = nullptr;
  TFocusKeeper Focus_;
  TUniqueFont Font_;
  UINT Dpi_ = 96;
  bool Closed_ = false;
  bool Accepted_ = false;
};

}  // namespace pallador
