#pragma once

#include <string>
#include <vector>

namespace pallador {

class TMainWindowModel;

// exit() called while the main window runs (Qt's X platform does so when the
// connection to the X server breaks: a dropped ssh -X or VNC session) would
// destroy static objects under the transmit clock and the listener threads,
// and lose the settings. While armed, an exit handler closes the window's
// model first, as the close button would: the clock stopped, the settings
// saved, every listener joined. When the display was lost it then starts the
// same program again in this process (exec) without a display, so the bridge
// goes on offscreen with the settings just saved; the stop signals stay held
// across the exec until the new start takes them.
// Thread: main thread (the exit handler acts only on the main thread).

// Arms the guard for Model (which must stay alive until DisarmExitGuard).
// Executable and Arguments (argv[0] first) are what the restart runs; Name
// prefixes its message.
void ArmExitGuard(TMainWindowModel& Model, std::string Name, std::string Executable,
                  std::vector<std::string> Arguments);
// Before the model is destroyed at a normal end.
void DisarmExitGuard();

}  // namespace pallador
