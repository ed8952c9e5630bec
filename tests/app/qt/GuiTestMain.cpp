#include <gtest/gtest.h>

#include "app/qt/Application.h"

int main(int argc, char** argv) {
  // Offscreen (unless QT_QPA_PLATFORM says otherwise), also while tests are
  // listed at build time; each test sets the paths it needs.
  pallador::TStartOptions options;
  options.Name = "gui_test";
  options.Paths = pallador::TStartOptions::TPaths::LeftToCaller;
  options.StopSignals = false;
  pallador::TApplication application(argc, argv, std::move(options));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
