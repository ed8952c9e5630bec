#include "app/qt/Application.h"

#include <QApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/model/AppPath.h"
#include "app/model/Guarded.h"
#include "app/model/SettingsPath.h"
#include "app/qt/DesktopIdentity.h"
#include "app/qt/DisplayProbe.h"
#include "app/qt/ExitGuard.h"
#include "app/qt/GarnetTheme.h"
#include "app/qt/InstanceLock.h"
#include "app/qt/ShutdownSignals.h"
#include "app/qt/frMain.h"
#include "interfaces/ConfigDocument.h"
#include "platform/MainThreadQueue.h"
#include "platform/ShortSlice.h"
#include "platform/WakeEvent.h"

namespace pallador {
namespace {

constexpr const char* kOffscreen = "offscreen";

// A headless machine still bridges with its saved settings: without a display
// the window lives on Qt's offscreen platform. A display that the check takes
// and the toolkit then cannot use (a Wayland session without Qt's Wayland
// plugin, an X server gone since the check) ends on the offscreen platform
// too: every list of platforms given to Qt ends with it, since Qt aborts when
// none of the list starts. True when the program is to say that it runs offscreen.
bool ChoosePlatform(const TStartOptions& Options) {
  const QByteArray chosen = qgetenv("QT_QPA_PLATFORM");
  if (!chosen.isEmpty()) {
    // The user's choice, kept; the program itself still never aborts for want of it.
    if (Options.ProbeDisplay && !chosen.split(';').contains(kOffscreen)) {
      qputenv("QT_QPA_PLATFORM", chosen + ';' + kOffscreen);
      return true;
    }
    return false;
  }
  if (!Options.ProbeDisplay) {
    qputenv("QT_QPA_PLATFORM", kOffscreen);
    return false;
  }
  // A display that does not answer (a stale forwarded session) counts as
  // none. X first where it answers: only there can the window be centred.
  if (XDisplayAnswers(std::chrono::seconds(3))) {
    qputenv("QT_QPA_PLATFORM", QByteArray("xcb;") + kOffscreen);
  } else if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", QByteArray("wayland;") + kOffscreen);
  } else {
    qputenv("QT_QPA_PLATFORM", kOffscreen);
  }
  return true;
}

void SayWhenOffscreen(const TStartOptions& Options) {
  if (QGuiApplication::platformName() != QLatin1String(kOffscreen)) return;
  (void)std::fprintf(stderr,
                     "%s: no display found; running on the offscreen platform (no window shown)\n",
                     Options.Name.c_str());
}

// Brings the main window (and a dialog open on it) to the front.
void ShowMainWindow() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (auto* main = qobject_cast<TfrmMain*>(window)) {
      main->showNormal();
      main->raise();
      main->activateWindow();
    }
  }
  if (QWidget* modal = QApplication::activeModalWidget()) modal->raise();
}

void SetPaths(const TStartOptions& Options) {
  switch (Options.Paths) {
    case TStartOptions::TPaths::FromExecutable:
      SetPathsFromExecutable(QCoreApplication::applicationFilePath().toStdString(),
                             kConfigFileBaseName);
      if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        (void)std::fprintf(stderr, "%s: settings file %s%s\n", Options.Name.c_str(),
                           SettingsPath().c_str(), kConfigFileBaseName);
      }
      break;
    case TStartOptions::TPaths::Folder: {
      std::string folder = Options.Folder;
      if (folder.empty() || folder.back() != '/') folder += '/';
      SetAppPath(folder);
      SetSettingsPath(folder);
      break;
    }
    case TStartOptions::TPaths::LeftToCaller:
      break;
  }
}

// The event loop's wake-up for the main-thread queue: a descriptor watched by a
// socket notifier. A queued call would cost several allocations per received
// datagram; signalling the descriptor costs none. The hook shares the event, so
// a listener still inside the old hook never meets a destroyed one.
struct TQueueWake {
  std::shared_ptr<TWakeEvent> Event = std::make_shared<TWakeEvent>();
  QSocketNotifier Notifier{Event->Fd(), QSocketNotifier::Read};
};
// The one bridge, used on the main thread only.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
std::unique_ptr<TQueueWake> QueueWake;

}  // namespace

void ConnectMainThreadQueue() {
  DisconnectMainThreadQueue();
  auto wake = std::make_unique<TQueueWake>();
  QObject::connect(&wake->Notifier, &QSocketNotifier::activated, &wake->Notifier,
                   [event = wake->Event.get()] {
                     // Cleared first: a call queued from here on signals it again.
                     event->Clear();
                     Guarded([] { MainThread().ProcessQueue(); });
                   });
  MainThread().SetWakeHook([event = wake->Event] { event->Signal(); });
  QueueWake = std::move(wake);
  // The listeners' hand-offs are due before the transmit clock's tick: on a
  // busy machine this thread must run when one wakes it.
  AskForShortSlice();
}

void DisconnectMainThreadQueue() {
  MainThread().SetWakeHook({});
  QueueWake.reset();
}

std::unique_ptr<TfrmMain> CreateMainWindow(const std::string& StatusLinesName) {
  auto window = std::make_unique<TfrmMain>(StatusLinesName);
  window->Model.FormCreate();
  return window;
}

void CloseMainWindow() noexcept {
  Guarded([] {
    if (QWidget* modal = QApplication::activeModalWidget();
        modal != nullptr && qobject_cast<TfrmMain*>(modal) == nullptr) {
      modal->close();
    }
    // Queued: a dialog's exec() must unwind before its window closes.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
          Guarded([] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
              if (auto* main = qobject_cast<TfrmMain*>(window)) main->CloseForStop();
            }
          });
        },
        Qt::QueuedConnection);
  });
}

TApplication::TApplication(int& Argc, char** Argv, TStartOptions Options)
    : Options_(std::move(Options)) {
  const bool sayOffscreen = ChoosePlatform(Options_);
  App_ = std::make_unique<QApplication>(Argc, Argv);
  if (sayOffscreen) SayWhenOffscreen(Options_);
  SetPaths(Options_);
  if (Options_.OneCopy && Options_.Paths != TStartOptions::TPaths::LeftToCaller) {
    InstanceLock_ = std::make_unique<TInstanceLock>();
    const std::string file = SettingsPath() + kConfigFileBaseName;
    if (const pid_t running = InstanceLock_->Claim(file); running != 0) {
      AnotherCopyRuns_ = true;
      const std::string process = running > 0 ? std::to_string(running) : "unknown";
      (void)std::fprintf(stderr, "%s: already running on settings file %s, process %s\n",
                         Options_.Name.c_str(), file.c_str(), process.c_str());
      return;
    }
    QObject::connect(InstanceLock_.get(), &TInstanceLock::ShowRequested, App_.get(),
                     [] { Guarded([] { ShowMainWindow(); }); });
  }
  QApplication::setApplicationName(kApplicationTitle);
  InstallDesktopIdentity();
  InstallGarnetTheme(*App_);
  ConnectMainThreadQueue();
  if (Options_.StopSignals) {
    StopSignals_ = std::make_unique<TShutdownSignals>();
    if (!StopSignals_->Install()) {
      (void)std::fprintf(stderr, "%s: could not install signal handlers\n", Options_.Name.c_str());
    }
    QObject::connect(StopSignals_.get(), &TShutdownSignals::Received, App_.get(),
                     [] { CloseMainWindow(); });
  }
}

TApplication::~TApplication() {
  StopSignals_.reset();
  InstanceLock_.reset();
  DisconnectMainThreadQueue();
}

int TApplication::Run() {
  if (AnotherCopyRuns_) return EXIT_SUCCESS;
  std::unique_ptr<TfrmMain> window = CreateMainWindow(Options_.Name);
  window->show();
  if (Options_.WindowCreated) Options_.WindowCreated(*window);
  std::vector<std::string> arguments;
  for (const QString& argument : QCoreApplication::arguments()) {
    arguments.push_back(argument.toStdString());
  }
  ArmExitGuard(window->Model, Options_.Name, QCoreApplication::applicationFilePath().toStdString(),
               std::move(arguments));
  int result = QApplication::exec();
  DisarmExitGuard();
  // Never a silent loss: the window said so only while it stayed up.
  if (window->Model.Closed() && window->Model.SettingsWriteFailed()) {
    (void)std::fprintf(stderr, "%s: %s%s\n", Options_.Name.c_str(), kSettingsNotSavedPrefix,
                       window->Model.ConfigFileName.c_str());
    result = EXIT_FAILURE;
  }
  if (Options_.LoopEnded) Options_.LoopEnded(*window);
  window.reset();
  return result;
}

int RunApplication(int Argc, char** Argv, TStartOptions Options) {
  if (Options.StopSignals) TShutdownSignals::HoldUntilInstalled();
  const std::string name = Options.Name;
  try {
    TApplication application(Argc, Argv, std::move(Options));
    return application.Run();
  } catch (const std::exception& error) {
    (void)std::fprintf(stderr, "%s: %s\n", name.c_str(), error.what());
  } catch (...) {
    (void)std::fprintf(stderr, "%s: unexpected error\n", name.c_str());
  }
  return EXIT_FAILURE;
}

}  // namespace pallador
