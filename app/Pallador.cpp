// Program start: application object, AppPath, title, main window, message loop.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/AppPath.h"
#include "app/DisplayProbe.h"
#include "app/GarnetTheme.h"
#include "app/SettingsPath.h"
#include "app/ShutdownSignals.h"
#include "app/frMain.h"
#include "interfaces/ConfigDocument.h"

namespace {

// A headless machine still bridges with its saved settings: without a display
// the window lives on Qt's offscreen platform.
void UseOffscreenWithoutDisplay() {
  // A platform chosen in the environment is left alone, so the offscreen fallback applies only
  // when the variable is unset or empty.
  if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return;
  // A display that does not answer (a stale forwarded session) counts as none.
  if (pallador::XDisplayAnswers(std::chrono::seconds(3)) ||
      !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    return;
  }
  // Qt reads this variable when QApplication is constructed, so it has to be set before main
  // creates the application object.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  (void)std::fputs(
      "pallador: no display found; running on the offscreen platform (no window shown)\n", stderr);
}

}  // namespace

int main(int argc, char* argv[]) {
  pallador::TShutdownSignals::HoldUntilInstalled();
  try {
    UseOffscreenWithoutDisplay();
    QApplication app(argc, argv);

    std::string executable = pallador::ExecutableFileName();
    // Falls back to Qt's own idea of the executable when the platform lookup comes back empty.
    if (executable.empty()) executable = QCoreApplication::applicationFilePath().toStdString();
    // AppPath has to be set before the settings path is chosen from it, and both before
    // CreateMainWindow, whose FormCreate reads SettingsPath.
    pallador::SetAppPath(pallador::AppPathFromExecutable(executable));
    pallador::SetSettingsPath(pallador::ChooseSettingsPath(
        pallador::AppPath(),
        pallador::SettingsPlaceFacts(pallador::AppPath(), pallador::kConfigFileBaseName)));
    // No window is shown offscreen, so the settings file is named on stderr, joined the same way
    // FormCreate joins it.
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
      (void)std::fprintf(stderr, "pallador: settings file %s%s\n", pallador::SettingsPath().c_str(),
                         pallador::kConfigFileBaseName);
    }
    QApplication::setApplicationName(pallador::kApplicationTitle);

    pallador::InstallGarnetTheme(app);
    pallador::ConnectMainThreadQueue();
    pallador::TShutdownSignals stopSignals;
    if (!stopSignals.Install())
      (void)std::fputs("pallador: could not install signal handlers\n", stderr);
    // A stop signal closes the window the way its close button would, so the settings are saved
    // and exec() returns.
    QObject::connect(&stopSignals, &pallador::TShutdownSignals::Received, &app,
                     [] { pallador::CloseMainWindow(); });

    std::unique_ptr<pallador::TfrmMain> window = pallador::CreateMainWindow();
    window->show();
    const int result = QApplication::exec();
    // The window is destroyed while QApplication still exists and before the queue's wake-up is
    // torn down.
    window.reset();
    pallador::DisconnectMainThreadQueue();
    return result;
  } catch (const std::exception& error) {
    (void)std::fprintf(stderr, "pallador: %s\n", error.what());
  } catch (...) {
    (void)std::fputs("pallador: unexpected error\n", stderr);
  }
  // Reached only after an exception escaped and its message was printed.
  return EXIT_FAILURE;
}
