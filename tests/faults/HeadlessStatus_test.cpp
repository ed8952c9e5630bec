// Offscreen nobody sees the window: every change of a port's status text, and
// its clearing, is one line on standard error naming the port.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "faults/FaultSupport.h"
#include "support/Process.h"
#include "support/UDPPeer.h"

namespace pallador {
namespace {

using namespace std::chrono_literals;
using testsupport::TProcess;
using testsupport::TSlotSettings;
using testsupport::TUDPPeer;

constexpr const char* kInputIP = "127.0.9.61";
constexpr const char* kOutputIP = "127.0.9.62";
constexpr const char* kNodeIP = "127.0.9.63";
constexpr const char* kForeignIP = "198.51.100.1";  // not this machine's: the bind fails

std::size_t Count(const std::string& Text, const std::string& Line) {
  std::size_t count = 0;
  for (std::size_t at = Text.find(Line + "\n"); at != std::string::npos;
       at = Text.find(Line + "\n", at + 1)) {
    if (at == 0 || Text[at - 1] == '\n') ++count;
  }
  return count;
}

// Input and universe 2 find their port taken by another program; universe 5
// binds an address that is not this machine's; universe 7 works.
std::vector<TSlotSettings> FaultySettings() {
  std::vector<TSlotSettings> settings = testsupport::SlotsOn(kInputIP, kOutputIP, kNodeIP);
  settings[3].Active = true;
  settings[6].Active = true;
  settings[6].Port = kForeignIP;
  settings[8].Active = true;
  settings[8].Port = "127.0.9.64";
  return settings;
}

const std::string kInputInUse = "input 127.0.9.61: Could not bind socket. Ad";
const std::string kRow2InUse =
    "universe 2, bind 127.0.9.62, destination 127.0.9.63: Could not bind socket. Ad";
const std::string kRow5Foreign =
    "universe 5, bind 198.51.100.1, destination 127.0.9.63: Error, socket not available";

TEST(HeadlessStatus, EachPortsFaultIsOneLineOnStandardError) {
  testsupport::TTempDir dir;
  testsupport::WriteTextFile(dir.Path() / kConfigFileBaseName,
                             testsupport::SettingsXml(FaultySettings()));
  TUDPPeer inputTaken(kInputIP, 6454);
  TUDPPeer outputTaken(kOutputIP, 6454);
  TProcess program(PALLADOR_EXECUTABLE, dir.Path());
  program.Start();
  const auto said = [&] {
    const std::string err = program.Stderr();
    return Count(err, "pallador: " + kInputInUse) == 1 &&
           Count(err, "pallador: " + kRow2InUse) == 1 &&
           Count(err, "pallador: " + kRow5Foreign) == 1;
  };
  EXPECT_TRUE(testsupport::WaitUntil(said, 20s)) << program.Stderr();
  program.Signal(SIGTERM);
  ASSERT_TRUE(testsupport::ExitedCleanly(program.WaitForExit(20s))) << program.Stderr();
  const std::string err = program.Stderr();
  EXPECT_EQ(Count(err, "pallador: " + kInputInUse), 1u) << err;
  EXPECT_EQ(Count(err, "pallador: " + kRow5Foreign), 1u) << err;
  // The working universe 7 says nothing.
  EXPECT_EQ(err.find("universe 7"), std::string::npos) << err;
}

TEST(HeadlessStatus, AFaultThatClearsSaysSo) {
  testsupport::TTempDir dir;
  testsupport::WriteTextFile(dir.Path() / kConfigFileBaseName,
                             testsupport::SettingsXml(FaultySettings()));
  auto inputTaken = std::make_unique<TUDPPeer>(kInputIP, 6454);
  auto outputTaken = std::make_unique<TUDPPeer>(kOutputIP, 6454);
  TProcess harness(PALLADOR_HARNESS, dir.Path());
  harness.Start({"--reconnect-every", "200"});
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        const std::string err = harness.Stderr();
        return Count(err, "harness: " + kInputInUse) == 1 &&
               Count(err, "harness: " + kRow2InUse) == 1;
      },
      20s))
      << harness.Stderr();

  // The other program ends; the next reconnect opens both ports.
  inputTaken.reset();
  outputTaken.reset();
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] {
        const std::string err = harness.Stderr();
        return Count(err, "harness: input 127.0.9.61: status cleared") == 1 &&
               Count(err,
                     "harness: universe 2, bind 127.0.9.62, destination 127.0.9.63: "
                     "status cleared") == 1;
      },
      20s))
      << harness.Stderr();
  harness.Signal(SIGTERM);
  ASSERT_TRUE(testsupport::ExitedCleanly(harness.WaitForExit(20s))) << harness.Stderr();
  // Reconnected many times over, the lasting fault is still said once.
  EXPECT_EQ(Count(harness.Stderr(), "harness: " + kRow5Foreign), 1u) << harness.Stderr();
}

// Offscreen nobody sees the window that would say that the save at the end
// failed: the program says it on standard error and ends with status 1. Here
// a user who may read the settings file but not write it or its folder.
TEST(HeadlessStatus, ASaveThatFailsAtTheEndIsALineAndStatusOne) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  testsupport::TTempDir dir;
  namespace fs = std::filesystem;
  const fs::path file = dir.Path() / kConfigFileBaseName;
  const std::string written =
      testsupport::SettingsXml(testsupport::SlotsOn(kInputIP, kOutputIP, kNodeIP));
  testsupport::WriteTextFile(file, written);
  const fs::path program = dir.Path() / "pallador";
  fs::copy_file(PALLADOR_EXECUTABLE, program);
  const auto readable = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  const auto runnable = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  fs::permissions(dir.Path(), readable | runnable | fs::perms::owner_write);
  fs::permissions(program, readable | runnable);
  fs::permissions(file, readable);
  const fs::path err = dir.Path() / "err";
  // Stopped after a while, started or not: a stop during the start saves too.
  const std::string command =
      "timeout --preserve-status -k 20 -s TERM 2 setpriv --reuid=65534 --regid=65534 "
      "--clear-groups env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "
      "XDG_RUNTIME_DIR= '" +
      program.string() + "' >/dev/null 2>'" + err.string() + "'";
  const int status = std::system(command.c_str());
  const std::string said = testsupport::ReadTextFile(err);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1)
      << testsupport::DescribeStatus(status) << "\n"
      << said;
  EXPECT_EQ(Count(said, "pallador: Settings not saved: " + file.string()), 1U) << said;
  EXPECT_EQ(testsupport::ReadTextFile(file), written);
}

}  // namespace
}  // namespace pallador
