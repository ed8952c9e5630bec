// Program start on Windows: AppPath from the executable, one copy per
// settings file, the common controls, the main-thread queue's wake-up, the main
// window, the message loop. No failure is shown or logged: the exit code tells
// it.
// The common controls' header needs the types of windows.h first.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <cstdlib>

#include "app/model/AppPath.h"
#include "app/model/SettingsPath.h"
#include "app/win32/InstanceLockWin.h"
#include "app/win32/MainWindowWin.h"
#include "app/win32/MessageLoop.h"
#include "interfaces/ConfigDocument.h"

namespace {

int Run() {
  pallador::SetPathsFromExecutable("pallador.exe", pallador::kConfigFileBaseName);
  // Before anything reads the settings or binds a socket: a start on settings
  // that another copy runs on shows that copy's window and ends, writing nothing.
  pallador::TInstanceLockWin instanceLock;
  if (!instanceLock.Claim(pallador::SettingsPath() + pallador::kConfigFileBaseName)) {
    return EXIT_SUCCESS;
  }
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX),
                                ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&controls);
  const pallador::TQueueWindow queue;
  pallador::TMainWindowWin window;
  window.Create(true);
  instanceLock.Publish(window.Handle());
  ::ShowWindow(window.Handle(), SW_SHOW);
  ::UpdateWindow(window.Handle());
  return pallador::RunMessageLoop();
}

}  // namespace

int WINAPI wWinMain(HINSTANCE /*Instance*/, HINSTANCE /*Previous*/, PWSTR /*CommandLine*/,
                    int /*Show*/) {
  try {
    return Run();
  } catch (...) {
    return EXIT_FAILURE;
  }
}
