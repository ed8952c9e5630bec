/*
 * Tests of how the settings place is chosen on POSIX systems. The facts are a file beside the
 * executable, a writable folder, XDG_CONFIG_HOME (possibly unset), the home folder, and an
 * install-folder flag. ChooseSettingsPath is checked against a table of these facts.
 * SettingsPlaceFacts is checked against a real folder and the environment, MakeSettingsFolder
 * against the disk, and SettingsPath against the chosen path.
 */
#include "app/model/SettingsPath.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/model/AppPath.h"
#include "app/model/SettingsPathFixture.h"

namespace pallador {
namespace {

// The executable lives in /opt/p/ (or /usr/bin/); the user's home is /home/u.
TEST(ChooseSettingsPath, FollowsTheExecutableFolderThenTheUsersConfigFolder) {
  // Cases with four values leave the install-folder fact at its default. The order of rules is: a
  // file beside wins, then a writable folder that is not the install folder, then an absolute
  // XDG_CONFIG_HOME plus "pallador/", then an absolute home plus ".config/pallador/", else the
  // executable folder. For example, for "XDG relative", "cfg" is not absolute, so the home rule
  // gives "/home/u/.config/pallador/". Trailing slashes are not doubled: "/var/lib/" gives
  // "/var/lib/pallador/".
  const std::vector<TPlaceCase> cases = {
      {"writable folder", {false, true, std::nullopt, "/home/u"}, "/opt/p/"},
      {"writable folder, XDG set", {false, true, "/cfg", "/home/u"}, "/opt/p/"},
      {"file beside wins", {true, false, "/cfg", "/home/u"}, "/opt/p/"},
      {"file beside, writable", {true, true, std::nullopt, "/home/u"}, "/opt/p/"},
      {"XDG unset", {false, false, std::nullopt, "/home/u"}, "/home/u/.config/pallador/"},
      {"XDG empty", {false, false, "", "/home/u"}, "/home/u/.config/pallador/"},
      {"XDG relative", {false, false, "cfg", "/home/u"}, "/home/u/.config/pallador/"},
      {"XDG set", {false, false, "/cfg", "/home/u"}, "/cfg/pallador/"},
      {"XDG with trailing /", {false, false, "/var/lib/", ""}, "/var/lib/pallador/"},
      {"home with trailing /",
       {false, false, std::nullopt, "/home/u/"},
       "/home/u/.config/pallador/"},
      {"home is the root", {false, false, std::nullopt, "/"}, "/.config/pallador/"},
      {"no home, no XDG", {false, false, std::nullopt, ""}, "/opt/p/"},
      {"relative home", {false, false, std::nullopt, "u"}, "/opt/p/"},
      {"install folder writable (root)",
       {false, true, std::nullopt, "/root", true},
       "/root/.config/pallador/"},
      {"install folder, file beside", {true, true, std::nullopt, "/root", true}, "/opt/p/"},
  };
  // Each failing case is reported by its Name.
  ExpectSettingsPaths("/opt/p/", cases);
}

TEST(ChooseSettingsPath, TheRootFolderKeepsItsSingleSeparator) {
  // A writable root folder wins, and its "/" is returned as it is, not as "//".
  EXPECT_EQ(ChooseSettingsPath("/", {false, true, std::nullopt, "/home/u"}), "/");
}

TEST_F(SettingsPathOnDisk, ReadsTheFactsFromTheSystem) {
  TSettingsPlaceFacts facts = SettingsPlaceFacts(ExePath(), "config_unibridge.xml");
  EXPECT_FALSE(facts.FileBesideExecutable);
  EXPECT_TRUE(facts.ExecutableFolderWritable);
  EXPECT_FALSE(facts.ExecutableFolderIsInstallFolder);

  // The temporary stream is closed at the end of this statement, so the file exists before the
  // facts are read again.
  std::ofstream(ExeDir() / "config_unibridge.xml") << "<config/>";
  facts = SettingsPlaceFacts(ExePath(), "config_unibridge.xml");
  EXPECT_TRUE(facts.FileBesideExecutable);

  // A folder that does not exist can't be written, even by root.
  facts = SettingsPlaceFacts(FolderText(Dir.Path() / "gone"), "config_unibridge.xml");
  // A folder that is missing has no file beside and is reported not writable.
  EXPECT_FALSE(facts.FileBesideExecutable);
  EXPECT_FALSE(facts.ExecutableFolderWritable);
}

TEST_F(SettingsPathOnDisk, ReadsTheConfigHomeAndTheHomeFromTheEnvironment) {
  // The test changes the process environment, so both variables are saved here and put back at the
  // end for later tests.
  const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
  const std::optional<std::string> savedXdg =
      oldXdg ? std::optional<std::string>(oldXdg) : std::nullopt;
  const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";

  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  ::setenv("HOME", "/home/u", 1);
  TSettingsPlaceFacts facts = SettingsPlaceFacts(ExePath(), "config_unibridge.xml");
  // A set XDG_CONFIG_HOME comes through as an engaged optional, and HOME comes through as it is.
  EXPECT_EQ(facts.XdgConfigHome, std::optional<std::string>("/cfg"));
  EXPECT_EQ(facts.Home, "/home/u");

  // Without HOME the user's home comes from the user database.
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  facts = SettingsPlaceFacts(ExePath(), "config_unibridge.xml");
  // Unset is reported as nullopt, which the table above treats differently from an empty value.
  EXPECT_EQ(facts.XdgConfigHome, std::nullopt);
  EXPECT_FALSE(facts.Home.empty());

  // XDG_CONFIG_HOME is put back only if it was set before; otherwise the unset from above stands.
  if (savedXdg) ::setenv("XDG_CONFIG_HOME", savedXdg->c_str(), 1);
  ::setenv("HOME", savedHome.c_str(), 1);
}

TEST_F(SettingsPathOnDisk, MakesTheConfigFolderOnlyOutsideTheExecutableFolder) {
  SetAppPath(ExePath());
  const std::filesystem::path config = Dir.Path() / "home" / ".config" / "pallador";
  // The config folder and its missing parents are made because they lie outside the executable
  // folder set just above.
  EXPECT_TRUE(MakeSettingsFolder((config / "config_unibridge.xml").string()));
  ASSERT_TRUE(std::filesystem::is_directory(config));
  // Private to the user, as the user's configuration folders are.
  struct stat info {};
  ASSERT_EQ(::stat(config.c_str(), &info), 0);
  // Only the permission bits are compared: read, write and search for the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(MakeSettingsFolder((config / "config_unibridge.xml").string()));  // already there

  // The executable's folder is never made: a missing one means the save fails.
  const std::filesystem::path gone = Dir.Path() / "gone";
  SetAppPath(FolderText(gone));
  // The return value is not checked; only that nothing was created.
  MakeSettingsFolder((gone / "config_unibridge.xml").string());
  EXPECT_FALSE(std::filesystem::exists(gone));
  SetAppPath("");
}

// A plain test without the fixture, so it resets both paths itself. This stops a later test from
// seeing a chosen settings path.
TEST(SettingsPath, IsTheExecutableFolderUntilChosen) {
  SetAppPath("/opt/p/");
  // While no settings path is chosen, SettingsPath falls back to the application path.
  EXPECT_EQ(SettingsPath(), "/opt/p/");
  SetSettingsPath("/home/u/.config/pallador/");
  EXPECT_EQ(SettingsPath(), "/home/u/.config/pallador/");
  // An empty choice restores the fallback for later tests.
  SetSettingsPath("");
  SetAppPath("");
}

}  // namespace
}  // namespace pallador
