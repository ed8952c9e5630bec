#pragma once

// A packet socket on one interface, for tests that must see which frames an
// interface really sends: create it inside the interface's namespace
// (TNetLab::RunIn, or a process started there); read it from one thread at a
// time. Needs root.

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pallador::testsupport {

// Every frame an interface sends or receives, seen from its own namespace.
// Create it inside RunIn; read it from any thread.
class TFrameTap {
 public:
  explicit TFrameTap(const std::string& Interface)
      : Fd_(::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_ALL))) {
    if (Fd_ < 0) throw std::runtime_error("packet socket");
    sockaddr_ll link{};
    link.sll_family = AF_PACKET;
    link.sll_protocol = htons(ETH_P_ALL);
    link.sll_ifindex = static_cast<int>(::if_nametoindex(Interface.c_str()));
    if (link.sll_ifindex == 0 ||
        ::bind(Fd_, reinterpret_cast<const sockaddr*>(&link), sizeof link) != 0) {
      ::close(Fd_);
      throw std::runtime_error("cannot tap " + Interface);
    }
  }
  ~TFrameTap() { ::close(Fd_); }
  TFrameTap(const TFrameTap&) = delete;
  TFrameTap& operator=(const TFrameTap&) = delete;

  // Collects frames until one contains Fence; returns every frame before it,
  // or throws when the fence does not come in time. Frames leave a device in
  // the order they were sent, so anything sent before the fence is in the list.
  std::vector<std::string> FramesBefore(
      std::string_view Fence, std::chrono::milliseconds Timeout = std::chrono::seconds(5)) {
    std::vector<std::string> frames;
    const auto deadline = std::chrono::steady_clock::now() + Timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd entry{Fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) != 1) {
        throw std::runtime_error("fence frame never seen");
      }
      char buffer[9100];
      const ssize_t n = ::recv(Fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) continue;
      std::string frame(buffer, static_cast<std::size_t>(n));
      if (frame.find(Fence) != std::string::npos) return frames;
      frames.push_back(std::move(frame));
    }
  }

  // Reads, without waiting, the frames that have come in since the last read,
  // and returns how many of them were UDP datagrams from Source:Port that
  // left the interface (for a wait loop that adds them up).
  int ReadOutgoingUDP(const std::string& Source, int Port) {
    in_addr source{};
    if (::inet_pton(AF_INET, Source.c_str(), &source) != 1) {
      throw std::invalid_argument("bad address " + Source);
    }
    // The Ethernet header, the IPv4 header (its length in the low nibble of
    // its first byte), then UDP with the source port first.
    constexpr std::size_t kIP = 14;
    int count = 0;
    for (;;) {
      std::uint8_t frame[9100];
      sockaddr_ll from{};
      socklen_t length = sizeof from;
      const ssize_t n = ::recvfrom(Fd_, frame, sizeof frame, MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &length);
      if (n < 0) return count;
      const auto size = static_cast<std::size_t>(n);
      if (from.sll_pkttype != PACKET_OUTGOING || from.sll_protocol != htons(ETH_P_IP) ||
          size < kIP + 20 || frame[kIP + 9] != IPPROTO_UDP) {
        continue;
      }
      const std::size_t udp = kIP + static_cast<std::size_t>(frame[kIP] & 0x0F) * 4;
      if (size < udp + 8 || std::memcmp(frame + kIP + 12, &source, 4) != 0) continue;
      if (((frame[udp] << 8) | frame[udp + 1]) == Port) ++count;
    }
  }

 private:
  int Fd_;
};

}  // namespace pallador::testsupport
