/*
 * Tests of how the settings place is chosen on Windows. A table of place facts goes through
 * ChooseSettingsPath for an executable in an install folder. Then SettingsPlaceFacts reads those
 * facts from a real temporary folder, and MakeSettingsFolder creates a per-user folder but leaves
 * the executable's folder alone. The disk tests use the SettingsPathOnDisk fixture, whose TearDown
 * clears the application path that SetAppPath sets.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/model/AppPath.h"
#include "app/model/SettingsPath.h"
#include "app/model/SettingsPathFixture.h"
#include "support/SettingsFile.h"

namespace pallador {
namespace {

// Serves as the executable folder and as the expected result whenever the executable folder wins,
// including every fallback from unusable local data.
constexpr const char* kInstalled = "C:\\Program Files\\Orvane Pallador\\";
// The expected per-user folder: the local application data, then the program's folder name, then a
// trailing backslash.
constexpr const char* kUserFolder = "C:\\Users\\u\\AppData\\Local\\Orvane Pallador\\";

// Facts: file beside, folder writable, local application data, install folder.
TEST(ChooseSettingsPath, FollowsTheExecutableFolderThenTheLocalApplicationData) {
  const std::string local = "C:\\Users\\u\\AppData\\Local";
  // File beside wins outright. A writable folder wins unless it is the install folder. Otherwise
  // the local data is used only when it is rooted, either by a drive letter with a separator or as
  // a share. A trailing separator is not doubled, and the appended part always uses a backslash.
  const std::vector<TPlaceCase> cases = {
      {"portable copy in a writable folder", {false, true, local, false}, kInstalled},
      {"file beside wins", {true, false, local, false}, kInstalled},
      {"file beside the installed copy", {true, true, local, true}, kInstalled},
      {"installed, standard user", {false, false, local, true}, kUserFolder},
      {"installed, administrator may write", {false, true, local, true}, kUserFolder},
      {"read-only folder, not installed", {false, false, local, false}, kUserFolder},
      {"local data with trailing separator", {false, false, local + "\\", true}, kUserFolder},
      {"local data with forward slashes",
       {false, false, "C:/Users/u/AppData/Local/", true},
       "C:/Users/u/AppData/Local/Orvane Pallador\\"},
      {"local data on a share",
       {false, false, "\\\\srv\\profiles\\u\\Local", true},
       "\\\\srv\\profiles\\u\\Local\\Orvane Pallador\\"},
      {"no local data", {false, false, "", true}, kInstalled},
      {"relative local data", {false, false, "AppData\\Local", true}, kInstalled},
      {"local data on the current drive", {false, false, "\\Users\\u", true}, kInstalled},
      {"local data in a drive's current folder", {false, false, "C:Local", true}, kInstalled},
  };
  // Each failing case is reported by its Name.
  ExpectSettingsPaths(kInstalled, cases);
}

// The fresh exe folder has no file, can be written, and is not an install folder.
TEST_F(SettingsPathOnDisk, ReadsTheFactsFromTheSystem) {
  TSettingsPlaceFacts facts = SettingsPlaceFacts(ExePath(), "config_unibridge.xml");
  EXPECT_FALSE(facts.FileBesideExecutable);
  EXPECT_TRUE(facts.ExecutableFolderWritable);
  EXPECT_FALSE(facts.ExecutableFolderIsInstallFolder);
  // Characters 1 and 2 hold the colon and backslash of a drive-rooted path such as "C:\...".
  EXPECT_EQ(facts.LocalAppData.substr(1, 2), ":\\") << facts.LocalAppData;
  // The check of the folder leaves nothing behind.
  EXPECT_TRUE(std::filesystem::is_empty(ExeDir()));

  // Only the file's presence changes, so only FileBesideExecutable should flip.
  testsupport::WriteTextFile(ExeDir() / "config_unibridge.xml", "<config/>");
  facts = SettingsPlaceFacts(ExePath(), "config_unibridge.xml");
  EXPECT_TRUE(facts.FileBesideExecutable);

  // A folder that does not exist holds no file and can't be written.
  facts = SettingsPlaceFacts(FolderText(Dir.Path() / "gone"), "config_unibridge.xml");
  EXPECT_FALSE(facts.FileBesideExecutable);
  EXPECT_FALSE(facts.ExecutableFolderWritable);
}

TEST_F(SettingsPathOnDisk, MakesTheSettingsFolderOnlyOutsideTheExecutableFolder) {
  SetAppPath(ExePath());
  const std::filesystem::path user = Dir.Path() / "Local" / "Orvane Pallador";
  // MakeSettingsFolder takes the settings file's path and makes the folder holding it, with
  // missing parents. It returns true when the folder is already there.
  EXPECT_TRUE(MakeSettingsFolder((user / "config_unibridge.xml").string()));
  EXPECT_TRUE(std::filesystem::is_directory(user));
  EXPECT_TRUE(MakeSettingsFolder((user / "config_unibridge.xml").string()));  // already there

  // The executable's folder is never made: a missing one means the save fails.
  const std::filesystem::path gone = Dir.Path() / "gone";
  // The app path now names the missing folder, so the settings file sits in the executable folder,
  // and that folder is not created.
  SetAppPath(FolderText(gone));
  MakeSettingsFolder((gone / "config_unibridge.xml").string());
  EXPECT_FALSE(std::filesystem::exists(gone));

  // A folder that can't be made says so: its parent is a file.
  testsupport::WriteTextFile(Dir.Path() / "file", "");
  // Creation fails under a regular file, and the call reports false.
  EXPECT_FALSE(MakeSettingsFolder((Dir.Path() / "file" / "sub" / "config_unibridge.xml").string()));
}

}  // namespace
}  // namespace pallador
