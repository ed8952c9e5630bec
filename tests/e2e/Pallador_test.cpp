// The built program over loopback: settings file beside a copy of the binary,
// ArtDmx in at the input, ArtDmx out at the destination, a signal to close.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/ArtDmxFixture.h"
#include "support/Process.h"
#include "support/SettingsFile.h"
#include "support/UDPPeer.h"
#include "support/UDPSockets.h"
#include "support/Wait.h"

namespace pallador {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::SlotsOn;
using testsupport::TDatagram;
using testsupport::TProcess;
using testsupport::TSlotSettings;
using testsupport::TUDPPeer;

// e2e's own loopback addresses.
constexpr const char* kInputIP = "127.0.7.1";
constexpr const char* kBindIP = "127.0.7.2";
constexpr const char* kDestinationIP = "127.0.7.3";
constexpr const char* kConsoleIP = "127.0.7.4";
constexpr std::uint16_t kArtNetPort = 6454;

std::filesystem::path SettingsPath(const TProcess& Program) {
  return Program.Dir() / "config_unibridge.xml";
}

// The program, copied into a scratch folder of its own with Settings beside
// it, started as on a machine without a display (or with the given one).
std::unique_ptr<TProcess> Program(const std::string& Settings,
                                  const std::optional<std::string>& Display = std::nullopt) {
  auto program = std::make_unique<TProcess>(PALLADOR_EXECUTABLE);
  testsupport::WriteTextFile(SettingsPath(*program), Settings);
  program->UseDisplay(Display);
  return program;
}

std::array<std::uint8_t, 512> Levels(std::uint8_t Seed) {
  std::array<std::uint8_t, 512> levels{};
  for (std::size_t i = 0; i < levels.size(); ++i) {
    levels[i] = static_cast<std::uint8_t>(Seed + i * 7);
  }
  return levels;
}

// An ArtDmx as a console sends it: full 512 channels.
std::vector<std::uint8_t> ConsoleArtDmx(std::uint16_t Universe,
                                        const std::array<std::uint8_t, 512>& Data) {
  return testsupport::ArtDmxBytes(Universe, 512, Data, /*Sequence=*/1);
}

// The 530 bytes an output must send for Universe with these levels.
std::vector<std::uint8_t> ExpectedArtDmx(std::uint16_t Universe,
                                         const std::array<std::uint8_t, 512>& Data) {
  return testsupport::ArtDmxBytes(Universe, 512, Data, /*Sequence=*/0,
                                  /*Physical=*/static_cast<std::uint8_t>(Universe & 0xff));
}

std::uint16_t PortAddressOf(const std::vector<std::uint8_t>& Packet) {
  return Packet.size() < 16 ? 0xffff : static_cast<std::uint16_t>(Packet[14] | Packet[15] << 8);
}

std::vector<pugi::xml_node> InterfaceElements(const pugi::xml_document& Document) {
  const pugi::xml_node interfaces = Document.child("config").child("interfaces");
  return {interfaces.begin(), interfaces.end()};
}

TEST(Program, BridgesArtDmxFromTheInputToEveryActiveOutput) {
  std::vector<TSlotSettings> settings = SlotsOn(kInputIP, kBindIP, kDestinationIP);
  settings[1].Active = true;       // universe 0, sent as 0
  settings[3].Universe = 2;        // universe 2 ...
  settings[3].UniverseArtNet = 9;  // ... sent as 9
  settings[3].Active = true;
  const std::unique_ptr<TProcess> program = Program(testsupport::SettingsXml(settings));
  TUDPPeer node(kDestinationIP, kArtNetPort);
  TUDPPeer console(kConsoleIP);
  program->Start();

  const auto levels0 = Levels(1);
  const auto levels2 = Levels(100);
  const std::map<std::uint16_t, std::vector<std::uint8_t>> expected{
      {0, ExpectedArtDmx(0, levels0)}, {9, ExpectedArtDmx(9, levels2)}};

  // The console repeats its frames until both outputs carry them.
  std::map<std::uint16_t, bool> arrived;
  auto lastSend = Clock::time_point{};
  for (const auto deadline = Clock::now() + 15s; arrived.size() < 2 && Clock::now() < deadline;) {
    if (Clock::now() - lastSend > 100ms) {
      console.SendTo(kInputIP, kArtNetPort, ConsoleArtDmx(0, levels0));
      console.SendTo(kInputIP, kArtNetPort, ConsoleArtDmx(2, levels2));
      lastSend = Clock::now();
    }
    const std::vector<std::uint8_t> packet = node.Receive(50ms).value_or(TDatagram{}).Bytes;
    const auto it = expected.find(PortAddressOf(packet));
    if (it != expected.end() && packet == it->second) arrived[it->first] = true;
  }
  ASSERT_EQ(arrived.size(), 2u) << program->Stderr();

  // Every packet now is exact; each output sends about 13.3 times a second.
  std::map<std::uint16_t, std::vector<Clock::time_point>> arrivals;
  const auto window = 3s;
  for (const auto end = Clock::now() + window; Clock::now() < end;) {
    const std::optional<TDatagram> datagram = node.Receive(20ms);
    if (!datagram) continue;
    const std::vector<std::uint8_t>& packet = datagram->Bytes;
    const auto it = expected.find(PortAddressOf(packet));
    ASSERT_NE(it, expected.end()) << "universe " << PortAddressOf(packet);
    ASSERT_EQ(packet.size(), 530u);
    ASSERT_EQ(packet, it->second);
    arrivals[it->first].push_back(Clock::now());
  }
  for (const auto& [universe, times] : arrivals) {
    const double perSecond = static_cast<double>(times.size()) / 3.0;
    EXPECT_GT(perSecond, 9.0) << "universe " << universe;
    EXPECT_LT(perSecond, 18.0) << "universe " << universe;
    std::vector<double> gaps;
    for (std::size_t i = 1; i < times.size(); ++i) {
      gaps.push_back(std::chrono::duration<double, std::milli>(times[i] - times[i - 1]).count());
    }
    std::sort(gaps.begin(), gaps.end());
    if (gaps.empty()) continue;
    double sum = 0;
    for (const double g : gaps) sum += g;
    const std::size_t p99 = std::min(gaps.size() - 1, gaps.size() * 99 / 100);
    std::cout << "universe " << universe << ": " << times.size() << " packets in 3 s, period mean "
              << sum / static_cast<double>(gaps.size()) << " ms, p99 " << gaps[p99] << " ms\n";
  }

  program->Signal(SIGTERM);
  const std::optional<int> status = program->WaitForExit(10s);
  ASSERT_TRUE(status.has_value()) << "still running after SIGTERM";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
  EXPECT_NE(program->Stderr().find("offscreen"), std::string::npos) << program->Stderr();

  pugi::xml_document saved;
  ASSERT_TRUE(saved.load_file(SettingsPath(*program).c_str()));
  const std::vector<pugi::xml_node> elements = InterfaceElements(saved);
  ASSERT_EQ(elements.size(), 17u);
  for (const pugi::xml_node& element : elements) EXPECT_STREQ(element.name(), "interface");
  EXPECT_STREQ(elements[1].attribute("active").value(), "True");
  EXPECT_STREQ(elements[3].attribute("universeartnet").value(), "9");
  EXPECT_STREQ(elements[3].attribute("active").value(), "True");
  EXPECT_STREQ(elements[2].attribute("active").value(), "False");

  // Every socket closed with the program.
  EXPECT_NO_THROW(TUDPPeer(kInputIP, kArtNetPort));
  EXPECT_NO_THROW(TUDPPeer(kBindIP, kArtNetPort));
}

// A listening TCP socket on the first free X display port (6000 + N, N from
// 50) of IP; sets Display to "IP:N". Returns -1 when none is free.
int ListenAsXDisplay(const char* IP, std::string& Display) {
  for (int display = 50; display < 100; ++display) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(6000 + display));
    ::inet_pton(AF_INET, IP, &address.sin_addr);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(fd, 8) == 0) {
      Display = std::string(IP) + ":" + std::to_string(display);
      return fd;
    }
    ::close(fd);
  }
  return -1;
}

// An X server that accepts connections and never answers: display
// 127.0.7.5:N is TCP port 6000 + N. Nothing is ever read or written.
class TSilentXServer {
 public:
  TSilentXServer() { Fd_ = ListenAsXDisplay("127.0.7.5", Display_); }
  ~TSilentXServer() {
    if (Fd_ >= 0) ::close(Fd_);
  }
  TSilentXServer(const TSilentXServer&) = delete;
  TSilentXServer& operator=(const TSilentXServer&) = delete;
  const std::string& Display() const { return Display_; }

 private:
  int Fd_ = -1;
  std::string Display_;
};

// An X server that completes one client's connection setup (the start's
// display check) and then stops listening, so that the window system, which
// connects next, finds nobody: a server gone between the check and the start.
// Display 127.0.7.6:N is TCP port 6000 + N.
class TOnceXServer {
 public:
  TOnceXServer() {
    Fd_ = ListenAsXDisplay("127.0.7.6", Display_);
    if (Fd_ >= 0) Server_ = std::thread([this] { Serve(); });
  }
  ~TOnceXServer() {
    if (Server_.joinable()) {
      ::shutdown(Fd_, SHUT_RDWR);  // wakes an accept that never got a client
      Server_.join();
    }
    if (Fd_ >= 0) ::close(Fd_);
  }
  TOnceXServer(const TOnceXServer&) = delete;
  TOnceXServer& operator=(const TOnceXServer&) = delete;
  const std::string& Display() const { return Display_; }

 private:
  void Serve() {
    const int client = ::accept(Fd_, nullptr, nullptr);
    ::shutdown(Fd_, SHUT_RDWR);  // nobody after the first
    if (client < 0) return;
    // A successful setup reply in the client's (little-endian) byte order:
    // status 1, protocol 11.0, 8 words of fixed data: no vendor text, no
    // screens, no pixmap formats.
    const std::array<std::uint8_t, 40> reply{
        1,    0,    11,   0,    0, 0, 8, 0,  // status, pad, major, minor, length in words
        0,    0,    0,    0,                 // release number
        0,    0,    0x20, 0,                 // resource id base
        0xff, 0xff, 0x1f, 0,                 // resource id mask
        0,    0,    0,    0,                 // motion buffer size
        0,    0,    0xff, 0xff,              // vendor length, maximum request length
        0,    0,    0,    0,                 // screens, formats, image and bitmap order
        32,   32,   8,    255,               // scanline unit and pad, min and max keycode
        0,    0,    0,    0};                // pad
    [[maybe_unused]] const ssize_t sent = ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    // Held open until the check has read the reply and hung up.
    std::array<char, 256> drain{};
    while (::recv(client, drain.data(), drain.size(), 0) > 0) {
    }
    ::close(client);
  }

  int Fd_ = -1;
  std::string Display_;
  std::thread Server_;
};

// A local display number with neither a socket nor a lock file.
std::string UnusedLocalDisplay() {
  int display = 900;
  while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(display)) ||
         std::filesystem::exists("/tmp/.X" + std::to_string(display) + "-lock")) {
    ++display;
  }
  return ":" + std::to_string(display);
}

std::string LineWith(const std::string& Text, const std::string& Word) {
  const std::size_t at = Text.find(Word);
  if (at == std::string::npos) return {};
  const std::size_t begin = Text.rfind('\n', at);
  const std::size_t end = Text.find('\n', at);
  return Text.substr(begin == std::string::npos ? 0 : begin + 1,
                     end == std::string::npos ? std::string::npos : end - begin - 1);
}

// Also a display that the start's check accepts and the window system then
// cannot use: it never aborts, it runs as without a display.
TEST(Program, ADisplayThatDoesNotAnswerCountsAsNoDisplay) {
  TSilentXServer silent;
  ASSERT_FALSE(silent.Display().empty()) << "no free port for the silent server";
  TOnceXServer once;
  ASSERT_FALSE(once.Display().empty()) << "no free port for the one-client server";
  struct Case {
    const char* Name;
    std::optional<std::string> Display;
    const char* WaylandDisplay;
  };
  const Case cases[] = {
      {"no display", std::nullopt, nullptr},
      {"a display number that nobody serves", UnusedLocalDisplay(), nullptr},
      {"a server that accepts and never answers", silent.Display(), nullptr},
      // No Wayland platform plugin is installed with the build's Qt.
      {"a Wayland display and no X display", std::nullopt, "wayland-pallador-test"},
      {"a server gone between the check and the window system", once.Display(), nullptr},
  };
  std::string notice;
  std::vector<TSlotSettings> settings = SlotsOn(kInputIP, kBindIP, kDestinationIP);
  settings[1].Active = true;
  const auto levels = Levels(7);
  const std::vector<std::uint8_t> expected = ExpectedArtDmx(0, levels);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + " " + c.Display.value_or(""));
    const std::unique_ptr<TProcess> program =
        Program(testsupport::SettingsXml(settings), c.Display);
    if (c.WaylandDisplay != nullptr) program->SetEnvironment("WAYLAND_DISPLAY", c.WaylandDisplay);
    TUDPPeer node(kDestinationIP, kArtNetPort);
    TUDPPeer console(kConsoleIP);
    program->Start();

    // It bridges with the saved settings.
    bool bridged = false;
    auto lastSend = Clock::time_point{};
    for (const auto deadline = Clock::now() + 20s; !bridged && Clock::now() < deadline;) {
      if (program->WaitForExit(0ms)) break;
      if (Clock::now() - lastSend > 100ms) {
        console.SendTo(kInputIP, kArtNetPort, ConsoleArtDmx(0, levels));
        lastSend = Clock::now();
      }
      const std::optional<TDatagram> got = node.Receive(50ms);
      bridged = got && got->Bytes == expected;
    }
    EXPECT_TRUE(bridged) << program->Stderr();

    program->Signal(SIGTERM);
    const std::optional<int> status = program->WaitForExit(10s);
    ASSERT_TRUE(status.has_value()) << "still running after SIGTERM";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status << "\n"
                                                                 << program->Stderr();

    // With the same one-line notice as without a display.
    const std::string line = LineWith(program->Stderr(), "offscreen");
    EXPECT_FALSE(line.empty()) << program->Stderr();
    if (notice.empty()) notice = line;
    EXPECT_EQ(line, notice);
  }
}

TEST(Program, EveryStopSignalClosesTheWindowAndSavesTheSettings) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::strsignal(signal));
    // Indented by hand: written back without the indentation, so the rewrite shows.
    const std::string settings =
        "<config>\n  " + testsupport::SettingsXml(SlotsOn(kInputIP, kBindIP, kDestinationIP))
                             .substr(std::string("<config>").size());
    const std::unique_ptr<TProcess> program = Program(settings);
    program->Start();
    ASSERT_TRUE(
        testsupport::WaitUntil([] { return testsupport::IsUDPBound(kInputIP, kArtNetPort); }, 10s))
        << program->Stderr();
    program->Signal(signal);
    const std::optional<int> status = program->WaitForExit(10s);
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;

    const std::string written = testsupport::ReadTextFile(SettingsPath(*program));
    EXPECT_EQ(written.find('\n'), std::string::npos) << written;
    pugi::xml_document saved;
    ASSERT_TRUE(saved.load_string(written.c_str()));
    EXPECT_EQ(InterfaceElements(saved).size(), 17u);
  }
}

}  // namespace
}  // namespace pallador
