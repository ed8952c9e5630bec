/*
 * Helpers shared by the load tools: a stop flag set by SIGTERM or SIGINT, clamping of --seconds,
 * and IPv4 address parsing and UDP socket binding that throw on failure. It also parses universe
 * lists and builds and reads ArtDmx frames whose first four channels hold a big-endian counter.
 */
#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "bench/perf/load/LoadTools.h"

namespace pallador::perf {

std::atomic<bool> gStop{false};  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

namespace {

void OnStopSignal(int) {
  // The handler only stores to the atomic flag, which the loops poll.
  gStop = true;
}

}  // namespace

void StopOnSignals() {
  // With sa_flags zero, a call interrupted by the signal is not restarted, so a blocked loop
  // returns to check gStop.
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

double BoundedSeconds(const TArgs& Args) {
  return std::clamp(Args.Number("seconds", 10), 0.0, kMaxSeconds);
}

sockaddr_in Address(const std::string& IP, int Port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(Port));
  // inet_pton returns 1 only for a dotted IPv4 address, so host names are rejected too.
  if (inet_pton(AF_INET, IP.c_str(), &address.sin_addr) != 1) {
    throw std::runtime_error("bad address " + IP);
  }
  return address;
}

int BoundSocket(const std::string& IP, int Port, int Flags) {
  // Flags is ORed into the socket type, for example SOCK_NONBLOCK.
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | Flags, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  const sockaddr_in local = Address(IP, Port);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    // The socket is closed before throwing, so a failed bind leaves no open descriptor.
    close(fd);
    throw std::runtime_error("cannot bind " + IP + ":" + std::to_string(Port) + ": " +
                             std::strerror(errno));
  }
  return fd;
}

std::vector<std::uint16_t> Universes(const std::string& Text) {
  std::vector<std::uint16_t> list;
  std::stringstream parts(Text);
  std::string part;
  while (std::getline(parts, part, ',')) {
    const std::size_t dash = part.find('-');
    // For example, "0-3,8" gives 0, 1, 2, 3, 8. A reversed range such as "5-2" adds nothing, and
    // numbers from 32768 up are dropped. std::stoi throws on a part that does not start with a
    // number.
    const int first = std::stoi(part.substr(0, dash));
    const int last = dash == std::string::npos ? first : std::stoi(part.substr(dash + 1));
    for (int u = first; u <= last && u < 32768; ++u) list.push_back(static_cast<std::uint16_t>(u));
  }
  if (list.empty()) throw std::runtime_error("no universes in " + Text);
  return list;
}

TFrame MakeFrame(std::uint16_t Universe, std::uint32_t Value) {
  std::array<std::uint8_t, 512> levels{};
  // Every channel gets the value's low byte, then channels 0-3 are overwritten with all four
  // bytes. For example, Value 0x01020304 gives levels 1, 2, 3, 4, then 4 repeated.
  levels.fill(static_cast<std::uint8_t>(Value));
  levels[0] = static_cast<std::uint8_t>(Value >> 24);
  levels[1] = static_cast<std::uint8_t>(Value >> 16);
  levels[2] = static_cast<std::uint8_t>(Value >> 8);
  levels[3] = static_cast<std::uint8_t>(Value);
  TFrame frame{};
  EncodeArtDmx(Universe, levels, 512, frame);
  return frame;
}

std::uint32_t ValueOf(std::span<const std::uint8_t> Datagram) {
  // A datagram too short to hold the counter reads as 0.
  if (Datagram.size() < kArtDmxHeaderSize + 4) return 0;
  const std::uint8_t* v = Datagram.data() + kArtDmxHeaderSize;
  return (std::uint32_t{v[0]} << 24) | (std::uint32_t{v[1]} << 16) | (std::uint32_t{v[2]} << 8) |
         std::uint32_t{v[3]};
}

}  // namespace pallador::perf
