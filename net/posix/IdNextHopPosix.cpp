// Next-hop resolution state over rtnetlink: RTM_GETROUTE for the route a
// socket's send takes, RTM_GETNEIGH for the state of that route's neighbour.

#include "net/posix/IdNextHopPosix.h"

#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace pallador {

namespace {

constexpr std::size_t Align(std::size_t Length) {
  return (Length + 3U) & ~std::size_t{3};
}

// One request: the netlink header, the family's header and its attributes.
class TNetlinkRequest {
 public:
  template <class THeader>
  TNetlinkRequest(std::uint16_t Type, const THeader& Header)
      : Length_(sizeof(nlmsghdr)), Type_(Type) {
    Append(&Header, sizeof Header);
  }

  void AddAttribute(std::uint16_t Type, const void* Data, std::size_t Length) {
    const rtattr attribute{static_cast<std::uint16_t>(sizeof(rtattr) + Length), Type};
    Append(&attribute, sizeof attribute);
    Append(Data, Length);
  }

  // The bytes to send, with the netlink header filled in.
  std::span<const std::byte> Finish(std::uint32_t Sequence) {
    nlmsghdr header{};
    header.nlmsg_len = static_cast<std::uint32_t>(Length_);
    header.nlmsg_type = Type_;
    header.nlmsg_flags = NLM_F_REQUEST;
    header.nlmsg_seq = Sequence;
    std::memcpy(Bytes_.data(), &header, sizeof header);
    return {Bytes_.data(), Length_};
  }

 private:
  void Append(const void* Data, std::size_t Length) {
    std::memcpy(&Bytes_.at(Length_), Data, Length);
    Length_ = Align(Length_ + Length);
  }

  std::array<std::byte, 128> Bytes_{};
  std::size_t Length_ = 0;
  std::uint16_t Type_ = 0;
};

// An answer: the kernel's error for the request (0 when it answered), and the
// answer's family header and attributes.
struct TNetlinkAnswer {
  int Error = 0;
  std::span<const std::byte> Payload;
};

template <class T>
T Read(std::span<const std::byte> Bytes, std::size_t Offset) {
  T value{};
  if (Offset + sizeof value <= Bytes.size()) std::memcpy(&value, &Bytes[Offset], sizeof value);
  return value;
}

// The attribute Type of Payload (after its family header of HeaderLength
// bytes), if it holds exactly Length bytes.
const std::byte* FindAttribute(std::span<const std::byte> Payload, std::size_t HeaderLength,
                               std::uint16_t Type, std::size_t Length) {
  std::size_t offset = Align(HeaderLength);
  while (offset + sizeof(rtattr) <= Payload.size()) {
    const auto attribute = Read<rtattr>(Payload, offset);
    if (attribute.rta_len < sizeof(rtattr) || offset + attribute.rta_len > Payload.size()) break;
    if (attribute.rta_type == Type && attribute.rta_len == sizeof(rtattr) + Length) {
      return &Payload[offset + sizeof(rtattr)];
    }
    offset += Align(attribute.rta_len);
  }
  return nullptr;
}

// This thread's rtnetlink socket, in the thread's network namespace. Thread:
// the one that made it (thread_local below).
class TRouteSocket {
 public:
  TRouteSocket()
      : Fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE)) {
    socklen_t length = sizeof NamespaceCookie_;
    if (Fd_ >= 0 &&
        ::getsockopt(Fd_, SOL_SOCKET, SO_NETNS_COOKIE, &NamespaceCookie_, &length) != 0) {
      NamespaceCookie_ = 0;
    }
  }
  ~TRouteSocket() {
    if (Fd_ >= 0) ::close(Fd_);
  }
  TRouteSocket(const TRouteSocket&) = delete;
  TRouteSocket& operator=(const TRouteSocket&) = delete;

  // Whether Socket lives in this socket's namespace (assumed when the kernel
  // cannot tell).
  bool SharesNamespaceWith(int Socket) const {
    std::uint64_t cookie = 0;
    socklen_t length = sizeof cookie;
    if (NamespaceCookie_ == 0 ||
        ::getsockopt(Socket, SOL_SOCKET, SO_NETNS_COOKIE, &cookie, &length) != 0) {
      return true;
    }
    return cookie == NamespaceCookie_;
  }

  // Sends Request and returns the kernel's answer to it. The kernel answers
  // inside the send, so an answer that is not queued by then is not coming:
  // nothing here waits.
  std::optional<TNetlinkAnswer> Ask(TNetlinkRequest& Request) {
    if (Fd_ < 0) return std::nullopt;
    const std::uint32_t sequence = ++Sequence_;
    const std::span<const std::byte> bytes = Request.Finish(sequence);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent = -1;
    do {
      sent = ::sendto(Fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&kernel),
                      sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) return std::nullopt;
    for (;;) {
      const ssize_t got = ::recv(Fd_, Answer_.data(), Answer_.size(), MSG_DONTWAIT);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return std::nullopt;
      const std::optional<TNetlinkAnswer> answer = Match(
          sequence, std::span<const std::byte>(Answer_.data(), static_cast<std::size_t>(got)));
      // Anything else is what an earlier request left behind: read on.
      if (answer) return answer;
    }
  }

 private:
  static std::optional<TNetlinkAnswer> Match(std::uint32_t Sequence,
                                             std::span<const std::byte> Datagram) {
    std::size_t offset = 0;
    while (offset + sizeof(nlmsghdr) <= Datagram.size()) {
      const auto header = Read<nlmsghdr>(Datagram, offset);
      if (header.nlmsg_len < sizeof header || offset + header.nlmsg_len > Datagram.size()) break;
      const std::span<const std::byte> payload =
          Datagram.subspan(offset + sizeof header, header.nlmsg_len - sizeof header);
      if (header.nlmsg_seq == Sequence) {
        if (header.nlmsg_type == NLMSG_ERROR) {
          return TNetlinkAnswer{-Read<nlmsgerr>(payload, 0).error, {}};
        }
        return TNetlinkAnswer{0, payload};
      }
      offset += Align(header.nlmsg_len);
    }
    return std::nullopt;
  }

  int Fd_;
  std::uint64_t NamespaceCookie_ = 0;
  std::uint32_t Sequence_ = 0;
  std::array<std::byte, 8192> Answer_{};
};

TRouteSocket& ThreadRouteSocket() {
  thread_local TRouteSocket socket;
  return socket;
}

// The interface a socket's sends are pinned to (IP_UNICAST_IF, else the
// device it is bound to), 0 for none.
std::uint32_t PinnedInterface(TIdStackSocketHandle Socket) {
  std::uint32_t index = 0;
  socklen_t length = sizeof index;
  if (::getsockopt(Socket, IPPROTO_IP, IP_UNICAST_IF, &index, &length) == 0 && index != 0) {
    return ntohl(index);  // kept in network order by the kernel
  }
  int bound = 0;
  length = sizeof bound;
  if (::getsockopt(Socket, SOL_SOCKET, SO_BINDTOIFINDEX, &bound, &length) == 0 && bound > 0) {
    return static_cast<std::uint32_t>(bound);
  }
  return 0;
}

struct TNextHopRoute {
  std::uint32_t Interface = 0;
  in_addr Neighbour{};
};

// The route of a send from Socket to Destination, when it is a unicast one.
std::optional<TNextHopRoute> UnicastRoute(TRouteSocket& Route, TIdStackSocketHandle Socket,
                                          in_addr Destination) {
  rtmsg header{};
  header.rtm_family = AF_INET;
  header.rtm_dst_len = 32;
  TNetlinkRequest request(RTM_GETROUTE, header);
  request.AddAttribute(RTA_DST, &Destination, sizeof Destination);
  sockaddr_in own{};
  socklen_t ownLength = sizeof own;
  if (::getsockname(Socket, reinterpret_cast<sockaddr*>(&own), &ownLength) == 0 &&
      own.sin_family == AF_INET && own.sin_addr.s_addr != INADDR_ANY) {
    request.AddAttribute(RTA_SRC, &own.sin_addr, sizeof own.sin_addr);
  }
  const std::uint32_t pinned = PinnedInterface(Socket);
  if (pinned != 0) request.AddAttribute(RTA_OIF, &pinned, sizeof pinned);

  const std::optional<TNetlinkAnswer> answer = Route.Ask(request);
  if (!answer || answer->Error != 0) return std::nullopt;
  if (Read<rtmsg>(answer->Payload, 0).rtm_type != RTN_UNICAST) return std::nullopt;
  const std::byte* oif = FindAttribute(answer->Payload, sizeof(rtmsg), RTA_OIF, 4);
  if (oif == nullptr) return std::nullopt;
  TNextHopRoute route;
  std::memcpy(&route.Interface, oif, sizeof route.Interface);
  route.Neighbour = Destination;
  if (const std::byte* gateway = FindAttribute(answer->Payload, sizeof(rtmsg), RTA_GATEWAY, 4)) {
    std::memcpy(&route.Neighbour, gateway, sizeof route.Neighbour);
  }
  return route;
}

TIdNextHop NeighbourState(TRouteSocket& Route, const TNextHopRoute& Hop) {
  ndmsg header{};
  header.ndm_family = AF_INET;
  header.ndm_ifindex = static_cast<int>(Hop.Interface);
  TNetlinkRequest request(RTM_GETNEIGH, header);
  request.AddAttribute(NDA_DST, &Hop.Neighbour, sizeof Hop.Neighbour);
  const std::optional<TNetlinkAnswer> answer = Route.Ask(request);
  // No entry (ENOENT) yet: the send makes one and starts resolution.
  if (!answer || answer->Error != 0) return TIdNextHop::Unknown;
  const std::uint16_t state = Read<ndmsg>(answer->Payload, 0).ndm_state;
  if ((state & NUD_INCOMPLETE) != 0) return TIdNextHop::Resolving;
  if ((state & NUD_FAILED) != 0) return TIdNextHop::Failed;
  if (state == NUD_NONE) return TIdNextHop::Unknown;
  // Failing takes a stale entry, a delay and unanswered probes: seconds.
  if ((state & (NUD_REACHABLE | NUD_PERMANENT | NUD_NOARP)) != 0) return TIdNextHop::Confirmed;
  return TIdNextHop::Resolved;  // stale, delay, probe: being confirmed
}

}  // namespace

TIdNextHop QueryNextHop(TIdStackSocketHandle Socket, const TIdIPv4Address& Destination) {
  // Loopback, multicast and the limited broadcast resolve nothing.
  if (Destination[0] == 127 || (Destination[0] >= 224 && Destination[0] <= 239) ||
      Destination == TIdIPv4Address{255, 255, 255, 255}) {
    return TIdNextHop::Unknown;
  }
  TRouteSocket& route = ThreadRouteSocket();
  if (!route.SharesNamespaceWith(Socket)) return TIdNextHop::Unknown;
  in_addr destination{};
  std::memcpy(&destination.s_addr, Destination.data(), Destination.size());
  const std::optional<TNextHopRoute> hop = UnicastRoute(route, Socket, destination);
  if (!hop) return TIdNextHop::Unknown;
  return NeighbourState(route, *hop);
}

}  // namespace pallador
