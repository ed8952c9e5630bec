/*
 * Checks that AppPathFromExecutable cuts an executable's full name down to its folder with exactly
 * one trailing separator, and that ExecutableFileName names the binary that is running. The
 * Windows branch covers drives, shares and either slash; the other branch covers plain '/' paths.
 */
#include "app/model/AppPath.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

namespace pallador {
namespace {

#ifdef _WIN32
TEST(AppPathFromExecutable, EndsWithExactlyOneBackslash) {
  // Each pair is a full name and the folder expected; a name with no folder, or only a drive, gets
  // the current folder '.' before the backslash.
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\Show\\Pallador\\pallador.exe", "C:\\Show\\Pallador\\"},
      {"C:\\pallador.exe", "C:\\"},  // the root of a drive keeps its single backslash
      {"\\\\server\\share\\pallador.exe", "\\\\server\\share\\"},
      {"D:/tools/pallador.exe", "D:/tools\\"},  // a forward slash separates too
      {"C:pallador.exe", "C:.\\"},              // the drive's current folder
      {"pallador.exe", ".\\"},
  };
  for (const auto& [file, path] : cases) EXPECT_EQ(AppPathFromExecutable(file), path) << file;
}

TEST(ExecutableFileName, NamesTheRunningBinary) {
  const std::string name = ExecutableFileName();
  ASSERT_FALSE(name.empty());
  // Built from a u8string, so the path reads the name's bytes as UTF-8 rather than in the active
  // code page.
  const std::filesystem::path path(std::u8string(name.begin(), name.end()));
  EXPECT_TRUE(std::filesystem::exists(path)) << name;
  EXPECT_EQ(path.extension(), ".exe");
  const std::string directory = AppPathFromExecutable(name);
  EXPECT_EQ(directory.back(), '\\');
  // The folder plus the file name must give back the exact name, so the folder keeps every
  // character up to the last separator.
  EXPECT_EQ(directory + path.filename().string(), name);
}
#else
TEST(AppPathFromExecutable, EndsWithExactlyOneSeparator) {
  EXPECT_EQ(AppPathFromExecutable("/opt/pallador/bin/pallador"), "/opt/pallador/bin/");
  EXPECT_EQ(AppPathFromExecutable("/pallador"), "/");  // the root keeps its single '/'
  EXPECT_EQ(AppPathFromExecutable("pallador"), "./");
}

TEST(ExecutableFileName, NamesTheRunningBinary) {
  const std::string name = ExecutableFileName();
  ASSERT_FALSE(name.empty());
  // On Linux, /proc/self/exe links to the running binary; equivalent compares the files
  // themselves, not how their names are spelled.
  EXPECT_TRUE(std::filesystem::equivalent(name, "/proc/self/exe"));
  EXPECT_EQ(AppPathFromExecutable(name), std::filesystem::path(name).parent_path().string() + "/");
}
#endif

}  // namespace
}  // namespace pallador
