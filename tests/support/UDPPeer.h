#pragma once

// A plain UDP socket that plays the console sending to an input or the node
// receiving from an output. On the host it takes loopback addresses only, and
// refuses any other address to bind or to send to; inside a network namespace
// that a test built (TNetLab::RunIn) it may use that namespace's addresses.
// One thread uses a peer at a time.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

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

// The few socket calls whose names or flags differ on Windows (Winsock).
namespace peersocket {
#ifdef _WIN32
inline SOCKET Native(int Fd) {
  return static_cast<SOCKET>(static_cast<unsigned>(Fd));
}
inline int Open() {
  WSADATA data{};
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return -1;
  const SOCKET socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (socket == INVALID_SOCKET) {
    ::WSACleanup();
    return -1;
  }
  return static_cast<int>(socket);
}
inline void Close(int Fd) {
  ::closesocket(Native(Fd));
  ::WSACleanup();
}
inline bool Readable(int Fd, int TimeoutMs) {
  WSAPOLLFD entry{Native(Fd), POLLRDNORM, 0};
  return ::WSAPoll(&entry, 1, TimeoutMs) == 1;
}
// Reads only once Readable said so: a read that waits does not wait.
inline long long RecvFrom(int Fd, std::uint8_t* Buffer, std::size_t Size, sockaddr_in& From) {
  int length = sizeof From;
  return ::recvfrom(Native(Fd), reinterpret_cast<char*>(Buffer), static_cast<int>(Size), 0,
                    reinterpret_cast<sockaddr*>(&From), &length);
}
inline long long SendTo(int Fd, const std::uint8_t* Bytes, std::size_t Size,
                        const sockaddr_in& To) {
  return ::sendto(Native(Fd), reinterpret_cast<const char*>(Bytes), static_cast<int>(Size), 0,
                  reinterpret_cast<const sockaddr*>(&To), sizeof To);
}
#else
inline int Native(int Fd) {
  return Fd;
}
inline int Open() {
  return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}
inline void Close(int Fd) {
  ::close(Fd);
}
inline bool Readable(int Fd, int TimeoutMs) {
  pollfd entry{Fd, POLLIN, 0};
  return ::poll(&entry, 1, TimeoutMs) == 1;
}
inline long long RecvFrom(int Fd, std::uint8_t* Buffer, std::size_t Size, sockaddr_in& From) {
  socklen_t length = sizeof From;
  return ::recvfrom(Fd, Buffer, Size, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&From), &length);
}
inline long long SendTo(int Fd, const std::uint8_t* Bytes, std::size_t Size,
                        const sockaddr_in& To) {
  return ::sendto(Fd, Bytes, Size, 0, reinterpret_cast<const sockaddr*>(&To), sizeof To);
}
#endif
}  // namespace peersocket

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

class TUDPPeer {
 public:
  // Binds IP:Port (Port 0: any free port, for a sender). Broadcast: may send
  // to broadcast addresses (only inside a namespace).
  explicit TUDPPeer(const std::string& IP, int Port = 0, EPeerNet Net = EPeerNet::Loopback,
                    bool Broadcast = false)
      : Net_(Net), Fd_(peersocket::Open()) {
    if (Fd_ < 0) throw std::runtime_error("socket");
    if (Broadcast && Net_ == EPeerNet::Loopback) {
      peersocket::Close(Fd_);
      throw std::invalid_argument("broadcast peers live in a namespace of their own");
    }
    const int one = 1;
    // In a namespace a peer may listen on 0.0.0.0 beside the program's own
    // address. On the host a peer that holds an address must keep the program
    // from binding it, so it does not share.
    const auto* option = reinterpret_cast<const char*>(&one);
    if (Net_ == EPeerNet::Namespace) {
      ::setsockopt(peersocket::Native(Fd_), SOL_SOCKET, SO_REUSEADDR, option, sizeof one);
    }
    if (Broadcast)
      ::setsockopt(peersocket::Native(Fd_), SOL_SOCKET, SO_BROADCAST, option, sizeof one);
    try {
      const sockaddr_in local = AddressFor(IP, Port);
      if (::bind(peersocket::Native(Fd_), reinterpret_cast<const sockaddr*>(&local),
                 sizeof local) != 0) {
        throw std::runtime_error("bind " + IP + ":" + std::to_string(Port));
      }
    } catch (...) {
      peersocket::Close(Fd_);
      throw;
    }
  }
  ~TUDPPeer() { peersocket::Close(Fd_); }
  TUDPPeer(const TUDPPeer&) = delete;
  TUDPPeer& operator=(const TUDPPeer&) = delete;

  // Whether the whole datagram went out.
  bool SendTo(const std::string& IP, int Port, std::span<const std::uint8_t> Bytes) {
    const sockaddr_in to = AddressFor(IP, Port);
    return peersocket::SendTo(Fd_, Bytes.data(), Bytes.size(), to) ==
           static_cast<long long>(Bytes.size());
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
      if (peersocket::Readable(Fd_, slice)) return ReadOne();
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
    const long long n =
        peersocket::RecvFrom(Fd_, datagram.Bytes.data(), datagram.Bytes.size(), from);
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
