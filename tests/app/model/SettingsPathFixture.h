#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/model/AppPath.h"
#include "app/model/SettingsPath.h"
#include "support/SettingsFile.h"

// What the settings folder's tests of both OSes share: the table of place
// facts and a fixture with an executable folder on disk.

namespace pallador {

struct TPlaceCase {
  const char* Name;
  TSettingsPlaceFacts Facts;
  const char* Expected;
};

// ChooseSettingsPath with each case's facts for an executable in ExeFolder.
inline void ExpectSettingsPaths(const std::string& ExeFolder,
                                const std::vector<TPlaceCase>& Cases) {
  for (const TPlaceCase& c : Cases) {
    EXPECT_EQ(ChooseSettingsPath(ExeFolder, c.Facts), c.Expected) << c.Name;
  }
}

// An empty executable folder, exe/, in a fresh temporary folder; the
// application's path is reset afterwards.
class SettingsPathOnDisk : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(ExeDir()); }
  void TearDown() override { SetAppPath(""); }
  std::filesystem::path ExeDir() const { return Dir.Path() / "exe"; }
  // The folder as the settings code takes it: ending in the OS's separator.
  std::string ExePath() const { return FolderText(ExeDir()); }
  static std::string FolderText(const std::filesystem::path& Folder) {
    return Folder.string() + static_cast<char>(std::filesystem::path::preferred_separator);
  }
  testsupport::TTempDir Dir;
};

}  // namespace pallador
