#pragma once

// The main window as a Win32 window over TMainWindowModel (see
// MainWindowModel.h for what it forwards and draws): a fixed dialog-border
// top-level window with btInput, btReconnectOutputs, lbInputStatus, the list
// ckUniverses, sLabel1 and the window timer tmrStatus, in the Garnet look.
// Thread: main thread.

#include <windows.h>

#include "app/model/MainWindowModel.h"
#include "app/win32/BaseWindow.h"
#include "app/win32/FocusKeeper.h"
#include "app/win32/UniqueHandle.h"
#include "app/win32/UniverseListWin.h"

namespace pallador {

// The class a later start finds the running window by.
inline constexpr const wchar_t* kMainWindowClass = L"OrvanePalladorMain";

class TMainWindowWin : public TMainWindowView, public TBaseWindow<TMainWindowWin> {
 public:
  TMainWindowWin();
  // Destroys the window (its last messages reach this object); the model's
  // destructor then closes it if nobody did.
  ~TMainWindowWin() override;
  TMainWindowWin(const TMainWindowWin&) = delete;
  TMainWindowWin& operator=(const TMainWindowWin&) = delete;

  // Creates the window and its controls, runs FormCreate and starts tmrStatus;
  // the window is not shown yet. QuitOnDestroy: the window's end ends the
  // message loop (the program's window). Throws std::system_error.
  void Create(bool QuitOnDestroy);

  using TBaseWindow::Handle;
  HWND InputButton() const { return btInput_; }
  HWND ConnectButton() const { return btReconnectOutputs_; }
  HWND InputStatusLabel() const { return lbInputStatus_; }
  const TUniverseListWin& List() const { return List_; }
  TMainWindowModel& Model() { return Model_; }

  // TMainWindowView
  void ShowTitle(const std::string& Title) override;
  void ShowInputCaption(const std::string& Caption) override;
  void ShowUniverseList(const TUniverseRows& Rows, int SelectedRow) override;
  void ShowInputStatus(const std::string& Text) override;
  void ShowRowStatus(int Row, const std::string& Text) override;
  bool ShowPortDialog(TPortDialogModel& Dialog) override;

 private:
  friend class TBaseWindow<TMainWindowWin>;
  LRESULT HandleMessage(UINT Message, WPARAM WParam, LPARAM LParam);
  LRESULT Notify(NMHDR& Header);
  void Layout(UINT Dpi);
  void Paint();

  // The controls are the window's children: they go with it.
  HWND btInput_ = nullptr;
  HWND btReconnectOutputs_ = nullptr;
  HWND lbInputStatus_ = nullptr;
  HWND sLabel1_ = nullptr;
  TUniverseListWin List_;
  TFocusKeeper Focus_;
  TUniqueFont Font_;
  TUniqueFont BoldFont_;
  bool QuitOnDestroy_ = false;
  // Last: the model may still be closing while the members above exist.
  TMainWindowModel Model_{*this};
};

}  // namespace pallador
