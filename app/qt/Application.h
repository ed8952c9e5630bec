#pragma once

// The program's start and end on Qt, in one place: the program itself, the
// tools that run its window (the fault harness, the window benchmark) and the
// test mains all start through it.

#include <functional>
#include <memory>
#include <string>

class QApplication;

namespace pallador {

class TfrmMain;
class TInstanceLock;
class TShutdownSignals;

struct TStartOptions {
  // Prefix of the messages written to stderr.
  std::string Name = "pallador";
  // Where Qt draws when QT_QPA_PLATFORM does not say: the program probes the
  // display and runs offscreen without one, or when Qt can't use it (offscreen
  // ends every platform list it hands Qt, the user's included); tools and
  // tests always run offscreen.
  bool ProbeDisplay = false;
  // AppPath and the settings folder: from the running executable (the settings
  // folder chosen beside it or in the user's folder), both set to Folder, or
  // left to the caller (tests set them per test).
  enum class TPaths { FromExecutable, Folder, LeftToCaller };
  TPaths Paths = TPaths::FromExecutable;
  std::string Folder;
  // One running copy per settings file (not for tests that set the paths
  // themselves): a second start asks the first to show its window, says on
  // stderr which process runs, and ends with status 0 without writing anything.
  bool OneCopy = true;
  // SIGINT, SIGTERM and SIGHUP close the main window as its close button
  // does, so the settings are saved.
  bool StopSignals = true;
  // Run by Run(): after the main window is created and shown, before the
  // message loop; and after the loop, before the window is destroyed.
  std::function<void(TfrmMain&)> WindowCreated;
  std::function<void(TfrmMain&)> LoopEnded;
};

// The application object with what the windows need, in this order:
// QApplication, AppPath and the settings folder, the check for another copy on
// the same settings file, the title, the theme, the main-thread queue run from
// the event loop, the stop signals. One per process; main thread.
class TApplication {
 public:
  TApplication(int& Argc, char** Argv, TStartOptions Options);
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // Creates and shows the main window, runs the message loop until the window
  // has closed, then destroys it; returns the loop's result, or EXIT_FAILURE
  // (with a line on stderr) when the settings could not be saved at the close.
  // While the loop runs, an exit() elsewhere closes the window first (see
  // ExitGuard.h).
  // Returns 0 at once when another copy runs on the same settings file.
  int Run();

 private:
  TStartOptions Options_;
  std::unique_ptr<QApplication> App_;
  std::unique_ptr<TInstanceLock> InstanceLock_;
  bool AnotherCopyRuns_ = false;
  std::unique_ptr<TShutdownSignals> StopSignals_;
};

// A whole program's main: the stop signals held from the first instruction,
// then TApplication and Run. Errors are written to stderr; returns the exit code.
int RunApplication(int Argc, char** Argv, TStartOptions Options);

// Creates the main window, whose model is frmMain from then on, and runs its
// FormCreate. StatusLinesName: see TfrmMain.
std::unique_ptr<TfrmMain> CreateMainWindow(const std::string& StatusLinesName = {});

// Closes a port dialog that may be open, then the main window for a stop
// signal: FormClose runs and the message loop ends, also when the save failed
// (Run then says so on stderr and returns EXIT_FAILURE).
void CloseMainWindow() noexcept;

// Runs calls queued for the main thread from Qt's event loop; TApplication
// connects it for its lifetime.
void ConnectMainThreadQueue();
void DisconnectMainThreadQueue();

}  // namespace pallador
