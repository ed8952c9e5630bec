// A settings file edited by hand that the program cannot use: the program
// starts from the defaults and saves them at close, but first it keeps the
// user's bytes beside the file and says so on standard error.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "faults/FaultSupport.h"
#include "support/Process.h"

namespace pallador {
namespace {

using namespace std::chrono_literals;
using testsupport::TProcess;

constexpr const char* kInputIP = "127.0.9.21";
constexpr const char* kOutputIP = "127.0.9.22";
constexpr const char* kNodeIP = "127.0.9.23";

std::string Replaced(std::string Text, const std::string& What, const std::string& With) {
  const std::size_t at = Text.find(What);
  if (at != std::string::npos) Text.replace(at, What.size(), With);
  return Text;
}

struct TUnusableCase {
  const char* Name;
  std::string Xml;
  const char* Reason;  // in the notice
};

std::vector<TUnusableCase> UnusableCases() {
  const std::string good =
      testsupport::HandWrittenSettingsXml(testsupport::SlotsOn(kInputIP, kOutputIP, kNodeIP));
  // Line 3 is the input's element: its address loses its closing quote.
  return {
      {"MissingQuote", Replaced(good, std::string(kInputIP) + "\"", kInputIP), "line 3, column "},
      {"CommentAmongTheSlots",
       Replaced(good, "  </interfaces>", "    <!-- spare -->\n  </interfaces>"),
       "\"interfaces\" holds 18 slots, not 17"},
  };
}

std::string DefaultsXml() {
  std::vector<testsupport::TSlotSettings> defaults =
      testsupport::SlotsOn("2.0.0.10", "192.168.0.10", "192.168.0.30");
  return testsupport::SettingsXml(defaults);
}

// Two unusable files in turn, each through a start and a SIGTERM: each is
// kept under its own name before the defaults are saved over it.
TEST(UnusableSettings, AreKeptBesideTheFileAndNamedOnStandardError) {
  testsupport::TTempDir dir;
  const std::filesystem::path file = dir.Path() / kConfigFileBaseName;
  const std::vector<std::filesystem::path> copies = {
      dir.Path() / (std::string(kConfigFileBaseName) + ".unusable"),
      dir.Path() / (std::string(kConfigFileBaseName) + ".unusable.1")};
  TProcess program(PALLADOR_EXECUTABLE, dir.Path());
  const std::vector<TUnusableCase> cases = UnusableCases();
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].Name);
    testsupport::WriteTextFile(file, cases[k].Xml);
    program.Start();
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return program.Stderr().find("could not be used") != std::string::npos; }, 20s))
        << program.Stderr();
    // Kept at the start, before anything could write over the file.
    EXPECT_EQ(testsupport::ReadTextFile(copies[k]), cases[k].Xml);
    const std::string notice = program.Stderr();
    EXPECT_NE(notice.find(file.string()), std::string::npos) << notice;
    EXPECT_NE(notice.find(cases[k].Reason), std::string::npos) << notice;
    EXPECT_NE(notice.find(copies[k].string()), std::string::npos) << notice;

    program.Signal(SIGTERM);
    const std::optional<int> status = program.WaitForExit(20s);
    EXPECT_TRUE(testsupport::ExitedCleanly(status)) << testsupport::DescribeStatus(status);
    EXPECT_EQ(testsupport::ReadTextFile(file), DefaultsXml());
    for (std::size_t earlier = 0; earlier <= k; ++earlier) {
      EXPECT_EQ(testsupport::ReadTextFile(copies[earlier]), cases[earlier].Xml);
    }
  }
  EXPECT_FALSE(
      std::filesystem::exists(dir.Path() / (std::string(kConfigFileBaseName) + ".unusable.2")));
}

// A file the program uses, and no file at all: no copy, no notice.
TEST(UnusableSettings, UsableOrMissingFileMakesNoCopy) {
  testsupport::TTempDir dir;
  const std::filesystem::path file = dir.Path() / kConfigFileBaseName;
  TProcess program(PALLADOR_EXECUTABLE, dir.Path());
  for (const bool present : {true, false}) {
    SCOPED_TRACE(present ? "usable file" : "no file");
    std::filesystem::remove(file);
    if (present) {
      testsupport::WriteTextFile(file, testsupport::HandWrittenSettingsXml(
                                           testsupport::SlotsOn(kInputIP, kOutputIP, kNodeIP)));
    }
    // Blocked until the program takes them: the close comes after the start
    // has checked the file.
    program.Start({}, testsupport::EStopSignals::Blocked);
    program.Signal(SIGTERM);
    EXPECT_TRUE(testsupport::ExitedCleanly(program.WaitForExit(20s)));
    EXPECT_EQ(program.Stderr().find("could not be used"), std::string::npos) << program.Stderr();
    EXPECT_FALSE(
        std::filesystem::exists(dir.Path() / (std::string(kConfigFileBaseName) + ".unusable")));
  }
}

// A pipe under the settings name: read as no settings, said so, never
// written, and a stop request still ends the program normally.
TEST(UnusableSettings, APipeAsTheSettingsNameIsLeftAlone) {
  testsupport::TTempDir dir;
  const std::filesystem::path file = dir.Path() / kConfigFileBaseName;
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  TProcess program(PALLADOR_EXECUTABLE, dir.Path());
  program.Start({}, testsupport::EStopSignals::Blocked);
  program.Signal(SIGTERM);
  const std::optional<int> status = program.WaitForExit(20s);
  EXPECT_TRUE(testsupport::ExitedCleanly(status)) << testsupport::DescribeStatus(status);
  EXPECT_EQ(std::filesystem::status(file).type(), std::filesystem::file_type::fifo);
  EXPECT_NE(program.Stderr().find("is not a regular file"), std::string::npos) << program.Stderr();
}

}  // namespace
}  // namespace pallador
