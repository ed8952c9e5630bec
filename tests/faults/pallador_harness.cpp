// The application started as its own main does (same steps, same window and
// stop signals), with two things a fault or soak run needs that the program
// offers only through its window:
//   --reconnect-every <ms>  clicks "Connect" at that interval (0: whenever the
//                           event loop is idle), as a user would;
//   --status                prints the status texts whenever one changes, one
//                           line: "status" then the input's and the sixteen
//                           rows' texts, separated by tabs.
// At the end it prints "reconnects <n>". Runs offscreen without a display.

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/qt/Application.h"
#include "app/qt/frMain.h"

namespace {

constexpr int kStatusColumn = 5;
constexpr int kRows = 16;

QString StatusLine(const pallador::TfrmMain& Window) {
  QString line = "status\t" + Window.lbInputStatus->text();
  for (int r = 0; r < kRows && r < Window.ckUniverses->topLevelItemCount(); ++r) {
    line += "\t" + Window.ckUniverses->topLevelItem(r)->text(kStatusColumn);
  }
  return line;
}

}  // namespace

int main(int argc, char* argv[]) {
  int reconnectMs = -1;
  bool status = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--reconnect-every" && i + 1 < argc) {
      reconnectMs = std::atoi(argv[++i]);
    } else if (arg == "--status") {
      status = true;
    } else {
      std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
      return 2;
    }
  }

  long reconnects = 0;
  std::unique_ptr<QTimer> reconnect;
  std::unique_ptr<QTimer> watch;
  QString shown;
  pallador::TStartOptions options;
  options.Name = "harness";
  options.WindowCreated = [&](pallador::TfrmMain& Window) {
    if (reconnectMs >= 0) {
      reconnect = std::make_unique<QTimer>();
      QObject::connect(reconnect.get(), &QTimer::timeout, [&] {
        Window.btReconnectOutputs->click();
        ++reconnects;
      });
      reconnect->start(reconnectMs);
    }
    if (status) {
      watch = std::make_unique<QTimer>();
      QObject::connect(watch.get(), &QTimer::timeout, [&] {
        const QString line = StatusLine(Window);
        if (line == shown) return;
        shown = line;
        std::printf("%s\n", line.toStdString().c_str());
        std::fflush(stdout);
      });
      watch->start(20);
    }
  };
  options.LoopEnded = [&](pallador::TfrmMain&) {
    reconnect.reset();
    watch.reset();
  };
  const int result = pallador::RunApplication(argc, argv, std::move(options));
  std::printf("reconnects %ld\n", reconnects);
  return result;
}
