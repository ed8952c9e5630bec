#pragma once

// A plain UDP socket that plays the console sending to an input or the node
// receiving from an output. On the host it takes loopback addresses only, and
// refuses any other address to bind or to send to; inside a network namespace
// that a test built (TNetLab::RunIn) it may use that namespace's addresses.
// One thread uses a peer at a time.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pallador::testsupport {

// Where a peer lives, and so which addresses it may use.
enum class EPeerNet {
  Loopback,   // on the host: 127.0.0.0/8 only
  Namespace,  // inside a namespace the test made: any of its addresses
};

struct TDatagram {
  std::vector<std::uint8_t> Bytes;
  std::string FromIP;
  int FromPort = 0;

  std::string Text() const { return {Bytes.begin(), Bytes.end()}; }
};

class TUdpPeer {
 public:
  // Binds IP:Port (Port 0: any free port, for a sender). Broadcast: may send
  // to broadcast addresses (only inside a namespace).
  explicit TUdpPeer(const std::string& IP, int Port = 0, EPeerNet Net = EPeerNet::Loopback,
                    bool Broadcast = false)
      : Net_(Net), Fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    if (Fd_ < 0) throw std::runtime_error("socket");
    if (Broadcast && Net_ == EPeerNet::Loopback) {
      ::close(Fd_);
      throw std::invalid_argument("broadcast peers live in a namespace of their own");
    }
    const int one = 1;
    // In a namespace a peer may listen on 0.0.0.0 beside the program's own
    // address. On the host a peer that holds an address must keep the program
    // from binding it, so it does not share.
    if (Net_ == EPeerNet::Namespace) ::setsockopt(Fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (Broadcast) ::setsockopt(Fd_, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    try {
      const sockaddr_in local = AddressFor(IP, Port);
      if (::bind(Fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        throw std::runtime_error("bind " + IP + ":" + std::to_string(Port));
      }
    } catch (...) {
      ::close(Fd_);
      throw;
    }
  }
  ~TUdpPeer() { ::close(Fd_); }
  TUdpPeer(const TUdpPeer&) = delete;
  TUdpPeer& operator=(const TUdpPeer&) = delete;

  // Whether the whole datagram went out.
  bool SendTo(const std::string& IP, int Port, std::span<const std::uint8_t> Bytes) {
    const sockaddr_in to = AddressFor(IP, Port);
    return ::sendto(Fd_, Bytes.data(), Bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                    sizeof to) == static_cast<ssize_t>(Bytes.size());
  }
  bool SendTo(const std::string& IP, int Port, std::string_view Text) {
    return SendTo(IP, Port,
                  std::span(reinterpret_cast<const std::uint8_t*>(Text.data()), Text.size()));
  }

  // The next datagram, or nothing when none came within Timeout. WhileWaiting,
  // when given, runs between short polls (e.g. the main-thread queue).
  std::optional<TDatagram> Receive(std::chrono::milliseconds Timeout = std::chrono::seconds(5),
                                   const std::function<void()>& WhileWaiting = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + Timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      const int slice = static_cast<int>(
          WhileWaiting ? std::min<std::int64_t>(5, std::max<std::int64_t>(left.count(), 0))
                       : std::max<std::int64_t>(left.count(), 0));
      pollfd entry{Fd_, POLLIN, 0};
      if (::poll(&entry, 1, slice) == 1) return ReadOne();
      if (left.count() <= 0) return std::nullopt;
      if (WhileWaiting) WhileWaiting();
    }
  }

  // The next datagram's bytes; empty when none came within Timeout.
  std::vector<std::uint8_t> ReceiveBytes(std::chrono::milliseconds Timeout) {
    std::optional<TDatagram> datagram = Receive(Timeout);
    return datagram ? std::move(datagram->Bytes) : std::vector<std::uint8_t>{};
  }

  // Receives until a datagram with exactly Payload arrives (true) or time runs out.
  bool ReceiveUntil(std::string_view Payload,
                    std::chrono::milliseconds Timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + Timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      const std::optional<TDatagram> got = Receive(left);
      if (!got) return false;
      if (got->Text() == Payload) return true;
    }
  }

  // Drops every datagram already queued; returns how many there were.
  int Drain() {
    int count = 0;
    while (Receive(std::chrono::milliseconds(0))) ++count;
    return count;
  }

  int Fd() const { return Fd_; }

  // IP:Port as a socket address; on the host only loopback addresses.
  sockaddr_in AddressFor(const std::string& IP, int Port) const {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(Port));
    if (::inet_pton(AF_INET, IP.c_str(), &address.sin_addr) != 1) {
      throw std::invalid_argument("bad address " + IP);
    }
    if (Net_ == EPeerNet::Loopback && (ntohl(address.sin_addr.s_addr) >> 24) != 127) {
      throw std::invalid_argument("test peers on the host use loopback addresses only: " + IP);
    }
    return address;
  }

 private:
  std::optional<TDatagram> ReadOne() {
    TDatagram datagram;
    datagram.Bytes.resize(65536);
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n = ::recvfrom(Fd_, datagram.Bytes.data(), datagram.Bytes.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) return std::nullopt;
    datagram.Bytes.resize(static_cast<std::size_t>(n));
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    datagram.FromIP = text;
    datagram.FromPort = ntohs(from.sin_port);
    return datagram;
  }

  EPeerNet Net_;
  int Fd_;
};

}  // namespace pallador::testsupport
