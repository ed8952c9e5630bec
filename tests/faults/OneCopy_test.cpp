// One running bridge per settings file: a second start on the same file ends
// at once with status 0, says which process runs, and writes nothing; copies
// in other folders, on other files, run side by side.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "faults/FaultSupport.h"
#include "support/Process.h"

namespace pallador {
namespace {

using namespace std::chrono_literals;
using testsupport::TProcess;
using testsupport::TSlotSettings;

constexpr const char* kNodeIP = "127.0.9.73";

std::vector<TSlotSettings> SettingsOn(const char* InputIP) {
  std::vector<TSlotSettings> settings = testsupport::SlotsOn(InputIP, InputIP, kNodeIP);
  settings[2].Active = true;
  return settings;
}

// Runs Program offscreen to its end (killed after 20 s); its wait status.
int RunToEnd(const std::filesystem::path& Program, const std::filesystem::path& Stderr) {
  const std::string command =
      "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "
      "timeout -s KILL 20 '" +
      Program.string() + "' >/dev/null 2>'" + Stderr.string() + "'";
  return std::system(command.c_str());
}

TEST(OneCopy, ASecondStartOnTheSameSettingsFileEndsAndWritesNothing) {
  testsupport::TTempDir dir;
  const std::filesystem::path file = dir.Path() / kConfigFileBaseName;
  // Hand-written: any save would rewrite it in its own form.
  const std::string written = testsupport::HandWrittenSettingsXml(SettingsOn("127.0.9.71"));
  testsupport::WriteTextFile(file, written);
  TProcess first(PALLADOR_EXECUTABLE, dir.Path());
  first.Start();
  ASSERT_TRUE(
      testsupport::WaitUntil([] { return testsupport::IsUDPBound("127.0.9.71", 6454); }, 20s))
      << first.Stderr();

  // The same program again, and through a link in another folder (the
  // executable, and so the settings file, is the same).
  testsupport::TTempDir other;
  std::filesystem::create_symlink(dir.Path() / "pallador", other.Path() / "pallador");
  const struct {
    const char* Name;
    std::filesystem::path Program;
  } starts[] = {{"the same path", dir.Path() / "pallador"},
                {"a link in another folder", other.Path() / "pallador"}};
  for (const auto& start : starts) {
    SCOPED_TRACE(start.Name);
    const std::filesystem::path err = other.Path() / "second.err";
    const int status = RunToEnd(start.Program, err);
    const std::string said = testsupport::ReadTextFile(err);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << testsupport::DescribeStatus(status) << "\n"
        << said;
    EXPECT_NE(said.find("process " + std::to_string(first.Pid())), std::string::npos) << said;
    EXPECT_EQ(testsupport::ReadTextFile(file), written);
    EXPECT_FALSE(first.WaitForExit(0ms).has_value()) << first.Stderr();
  }

  // The first still owns its file and saves it at its end.
  first.Signal(SIGTERM);
  EXPECT_TRUE(testsupport::ExitedCleanly(first.WaitForExit(20s))) << first.Stderr();
  EXPECT_NE(testsupport::ReadTextFile(file), written);
  EXPECT_EQ(testsupport::SlotSettingsOf(*testsupport::LoadSlots(file.string())),
            SettingsOn("127.0.9.71"));
}

TEST(OneCopy, CopiesInOtherFoldersRunSideBySide) {
  testsupport::TTempDir dirA;
  testsupport::TTempDir dirB;
  testsupport::WriteTextFile(dirA.Path() / kConfigFileBaseName,
                             testsupport::SettingsXml(SettingsOn("127.0.9.74")));
  testsupport::WriteTextFile(dirB.Path() / kConfigFileBaseName,
                             testsupport::SettingsXml(SettingsOn("127.0.9.75")));
  TProcess a(PALLADOR_EXECUTABLE, dirA.Path());
  TProcess b(PALLADOR_EXECUTABLE, dirB.Path());
  a.Start();
  b.Start();
  EXPECT_TRUE(testsupport::WaitUntil(
      [] {
        return testsupport::IsUDPBound("127.0.9.74", 6454) &&
               testsupport::IsUDPBound("127.0.9.75", 6454);
      },
      20s))
      << a.Stderr() << b.Stderr();
  for (TProcess* copy : {&a, &b}) {
    EXPECT_FALSE(copy->WaitForExit(0ms).has_value()) << copy->Stderr();
    copy->Signal(SIGTERM);
  }
  for (TProcess* copy : {&a, &b}) {
    EXPECT_TRUE(testsupport::ExitedCleanly(copy->WaitForExit(20s))) << copy->Stderr();
  }
}

}  // namespace
}  // namespace pallador
