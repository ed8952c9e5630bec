// Program start: application object, AppPath, title, main window, message loop.
#include "app/qt/Application.h"

int main(int argc, char* argv[]) {
  pallador::TStartOptions options;
  options.ProbeDisplay = true;
  return pallador::RunApplication(argc, argv, std::move(options));
}
