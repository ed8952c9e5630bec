#include "app/qt/ExitGuard.h"

#include <unistd.h>

#include <QString>
#include <QtGlobal>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <system_error>

#include "app/model/MainWindowModel.h"
#include "app/qt/ShutdownSignals.h"
#include "platform/MainThreadQueue.h"

namespace pallador {
namespace {

// What the exit handler needs; set on the main thread before the event loop
// runs, read by the handler on the main thread. The flag may be set by Qt's
// message handler on any thread.
struct TGuard {
  std::atomic<TMainWindowModel*> Model{nullptr};
  std::atomic<bool> DisplayLost{false};
  std::string Name;
  std::string Executable;
  std::vector<std::string> Arguments;
  std::atomic<QtMessageHandler> Previous{nullptr};
};

TGuard& Guard() {
  // Never destroyed: the exit handler runs among the static destructors.
  // NOLINTNEXTLINE(cppcoreguidelines-owning-memory,cppcoreguidelines-avoid-non-const-global-variables)
  static auto* const guard = new TGuard;
  return *guard;
}

// Qt's X platform says this just before it calls exit().
bool IsDisplayLossMessage(const QString& Message) {
  return Message.startsWith(QLatin1String("The X11 connection broke"));
}

void OnMessage(QtMsgType Type, const QMessageLogContext& Context, const QString& Message) {
  if (Type == QtWarningMsg && IsDisplayLossMessage(Message)) {
    Guard().DisplayLost = true;
  }
  if (const QtMessageHandler previous = Guard().Previous.load()) previous(Type, Context, Message);
}

// The same program again, offscreen. Returns only when the exec failed.
void RestartWithoutDisplay(const TGuard& State) {
  (void)std::fprintf(stderr,
                     "%s: the display was lost; settings saved, going on without a window\n",
                     State.Name.c_str());
  (void)std::fflush(nullptr);
  TShutdownSignals::HoldUntilInstalled();
  // Without the display, and without the platform list the start chose: the
  // new start finds no display and says that it runs offscreen.
  std::vector<char*> environment;
  // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): environ is a C array
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    if (!variable.starts_with("DISPLAY=") && !variable.starts_with("WAYLAND_DISPLAY=") &&
        !variable.starts_with("QT_QPA_PLATFORM=")) {
      environment.push_back(*entry);
    }
  }
  environment.push_back(nullptr);
  std::vector<std::string> arguments = State.Arguments;
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  ::execve(State.Executable.c_str(), argv.data(), environment.data());
  (void)std::fprintf(stderr, "%s: could not start again: %s\n", State.Name.c_str(),
                     std::error_code(errno, std::generic_category()).message().c_str());
}

extern "C" void OnExit() {
  TGuard& state = Guard();
  if (!TMainThreadQueue::IsMainThread()) return;
  TMainWindowModel* model = state.Model.exchange(nullptr);
  if (model == nullptr) return;
  try {
    model->FormClose();
  } catch (...) {
    // Closing as far as it got is all an exit allows.
  }
  if (state.DisplayLost) RestartWithoutDisplay(state);
}

}  // namespace

void ArmExitGuard(TMainWindowModel& Model, std::string Name, std::string Executable,
                  std::vector<std::string> Arguments) {
  TGuard& state = Guard();
  static std::once_flag registered;
  std::call_once(registered, [&state] {
    // Registered after every static object the model's threads use has been
    // made, so it runs before they are destroyed.
    (void)std::atexit(&OnExit);
    state.Previous = qInstallMessageHandler(&OnMessage);
  });
  state.Name = std::move(Name);
  state.Executable = std::move(Executable);
  state.Arguments = std::move(Arguments);
  state.Model = &Model;
}

void DisarmExitGuard() {
  Guard().Model = nullptr;
}

}  // namespace pallador
