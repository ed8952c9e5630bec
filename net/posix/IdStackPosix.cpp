// The socket stack on POSIX sockets. With the next-hop query beside it
// (IdNextHopPosix.cpp), the only unit that includes the OS's socket headers;
// everything above it sees Windows Sockets numbers.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/IdException.h"
#include "net/IdHostLookup.h"
#include "net/IdSocketErrors.h"
#include "net/IdStack.h"
#include "net/IdStackShared.h"
#include "net/posix/IdNextHopPosix.h"

namespace pallador {

namespace {

using idstack::BytesOf;
using idstack::Fail;
using idstack::ValidPort;

struct TErrnoRow {
  int Errno;
  int Wsa;
};

// Mapped by meaning. EAGAIN == EWOULDBLOCK and EOPNOTSUPP == ENOTSUP on Linux,
// so each appears once.
constexpr TErrnoRow kErrnoToWsa[] = {
    {EINTR, 10004},        {EBADF, 10009},           {EACCES, 10013},
    {EPERM, 10013},        {EFAULT, 10014},          {EINVAL, 10022},
    {EMFILE, 10024},       {ENFILE, 10024},          {EAGAIN, 10035},
    {EINPROGRESS, 10036},  {EALREADY, 10037},        {ENOTSOCK, 10038},
    {EDESTADDRREQ, 10039}, {EMSGSIZE, 10040},        {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},  {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},   {EPFNOSUPPORT, 10046},    {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},
    {ENETUNREACH, 10051},  {ENETRESET, 10052},       {ECONNABORTED, 10053},
    {ECONNRESET, 10054},   {ENOBUFS, 10055},         {ENOMEM, 10055},
    {EISCONN, 10056},      {ENOTCONN, 10057},        {ESHUTDOWN, 10058},
    {EPIPE, 10058},        {ETOOMANYREFS, 10059},    {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061}, {ELOOP, 10062},           {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},    {EHOSTUNREACH, 10065},    {ENOTEMPTY, 10066},
};

// getaddrinfo's failures in the resolver's own numbering (11000 + h_errno).
int LookupErrorToWsa(int Eai, int Errno) {
  switch (Eai) {
    case EAI_NONAME:
      return kWsaHostNotFound;
    case EAI_AGAIN:
      return kWsaTryAgain;
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
      return kWsaNoData;  // the name exists but has no IPv4 address
    case EAI_MEMORY:
      return kWsaNoBuffers;
    case EAI_SYSTEM:
      return ToWsaError(Errno);
    default:
      return kWsaNoRecovery;
  }
}

int FailWithErrno() {
  return Fail(ToWsaError(errno));
}

sockaddr_in MakeAddress(const TIdIPv4Address& Bytes, int Port) {
  return idstack::MakeAddress<sockaddr_in>(AF_INET, Bytes, htons(static_cast<std::uint16_t>(Port)));
}

// Calls Op until it is not interrupted by a signal.
template <typename TOp>
auto RetryOnInterrupt(TOp Op) {
  for (;;) {
    auto result = Op();
    if (result >= 0 || errno != EINTR) return result;
  }
}

}  // namespace

int ToWsaError(int Errno) {
  for (const TErrnoRow& row : kErrnoToWsa) {
    if (row.Errno == Errno) return row.Wsa;
  }
  // 10000 + errno would land on rows of a different meaning (EDEADLK -> 10035).
  return 20000 + Errno;
}

// Thread: any; takes no lock. Owns no sockets: the callers close what they open.
class TIdStackPosix final : public idstack::TIdStackCommon {
 public:
  TIdStackSocketHandle NewSocket(int SocketType, int Protocol) override {
    if (SocketType != Id_SOCK_DGRAM) {
      Fail(kWsaSocketTypeNotSupported);
      throw EIdInvalidSocket();
    }
    // Close-on-exec: no child process inherits a bound port.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, Protocol);
    if (fd < 0) {
      FailWithErrno();
      throw EIdInvalidSocket();
    }
    return fd;
  }

  int bind(TIdStackSocketHandle Socket, int Port, const std::string& IP) override {
    const TIdIPv4Address bytes = IP.empty() ? TIdIPv4Address{0, 0, 0, 0} : ParseIPv4(IP);
    if (!ValidPort(Port)) return Fail(kWsaInvalidArgument);
    const sockaddr_in address = MakeAddress(bytes, Port);
    if (::bind(Socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      return FailWithErrno();
    }
    return 0;
  }

  int closesocket(TIdStackSocketHandle Socket) override {
    // Never retried: Linux releases the descriptor even when close is interrupted.
    if (::close(Socket) != 0) return FailWithErrno();
    return 0;
  }

  int shutdown(TIdStackSocketHandle Socket, int How) override {
    int how = 0;
    switch (How) {
      case 0:
        how = SHUT_RD;
        break;
      case Id_SD_SEND:
        how = SHUT_WR;
        break;
      case 2:
        how = SHUT_RDWR;
        break;
      default:
        return Fail(kWsaInvalidArgument);
    }
    if (::shutdown(Socket, how) != 0) return FailWithErrno();
    return 0;
  }

  void getsockname(TIdStackSocketHandle Socket, std::string& IP, int& Port) override {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    int result = 0;
    if (::getsockname(Socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      result = FailWithErrno();
    } else if (address.sin_family != AF_INET) {
      result = Fail(kWsaAddressFamilyNotSupported);
    }
    CheckSocketResult(result);
    IP = FormatIPv4(BytesOf(address.sin_addr));
    Port = ntohs(address.sin_port);
  }

  int setsockopt(TIdStackSocketHandle Socket, int Level, int Option, const void* Value,
                 int ValueLength) override {
    if (ValueLength < 0 || (Value == nullptr && ValueLength > 0)) return Fail(kWsaBadAddress);
    const auto length = static_cast<socklen_t>(ValueLength);
    if (Level == Id_SOL_SOCKET) {
      switch (Option) {
        case Id_SO_BROADCAST:
          return SetNative(Socket, SOL_SOCKET, SO_BROADCAST, Value, length);
        case Id_SO_REUSEADDR:
          return SetNative(Socket, SOL_SOCKET, SO_REUSEADDR, Value, length);
        case Id_SO_RCVBUF:
          return SetNative(Socket, SOL_SOCKET, SO_RCVBUF, Value, length);
        case Id_SO_BINDTODEVICE:
          return SetNative(Socket, SOL_SOCKET, SO_BINDTODEVICE, Value, length);
        default:
          return Fail(kWsaBadProtocolOption);
      }
    }
    if (Level == Id_IPPROTO_IP && Option == Id_IP_UNICAST_IF) {
      std::uint32_t index = 0;
      if (length != sizeof index) return Fail(kWsaInvalidArgument);
      std::memcpy(&index, Value, sizeof index);
      // The kernel reads this option's index in network byte order.
      const std::uint32_t networkIndex = htonl(index);
      return SetNative(Socket, IPPROTO_IP, IP_UNICAST_IF, &networkIndex, sizeof networkIndex);
    }
    return Fail(kWsaBadProtocolOption);
  }

  int select(std::vector<TIdStackSocketHandle>& Sockets, int TimeoutMs, int WakeFd) override {
    if (idstack::CheckSelectArguments(Sockets, TimeoutMs) != 0) return -1;

    // On the stack, and the readable list compacted in place: a listener's
    // cycle allocates nothing, however many datagrams it waits for.
    std::array<pollfd, kIdMaxSelectSockets + 1> entries{};
    std::size_t count = 0;
    for (const TIdStackSocketHandle socket : Sockets) entries[count++] = {socket, POLLIN, 0};
    if (WakeFd >= 0) entries[count++] = {WakeFd, POLLIN, 0};
    const std::span<pollfd> set(entries.data(), count);

    const int ready = PollUntil(set, TimeoutMs);
    if (ready < 0) return FailWithErrno();
    for (const pollfd& entry : set) {
      if ((entry.revents & POLLNVAL) != 0) return Fail(kWsaBadFile);
    }

    // Readable as select means it: a datagram or a pending error makes the
    // next recvfrom return at once.
    std::size_t readable = 0;
    for (std::size_t i = 0; i < Sockets.size(); ++i) {
      if ((set[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0) Sockets[readable++] = Sockets[i];
    }
    Sockets.resize(readable);
    return static_cast<int>(readable);
  }

  int recvfrom(TIdStackSocketHandle Socket, void* Buffer, int Length, int Flags,
               std::string& FromIP, int& FromPort) override {
    if (Length < 0) return Fail(kWsaInvalidArgument);
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    // MSG_TRUNC makes the kernel return the datagram's real length, so a
    // datagram longer than the buffer is seen, consumed and never passed on cut.
    const ssize_t received = RetryOnInterrupt([&] {
      fromLength = sizeof from;
      return ::recvfrom(Socket, Buffer, static_cast<std::size_t>(Length), Flags | MSG_TRUNC,
                        reinterpret_cast<sockaddr*>(&from), &fromLength);
    });
    if (received < 0) return FailWithErrno();
    if (received > Length) return Fail(kWsaMessageTooLong);
    FromIP = from.sin_family == AF_INET ? FormatIPv4(BytesOf(from.sin_addr)) : std::string();
    FromPort = from.sin_family == AF_INET ? ntohs(from.sin_port) : 0;
    return static_cast<int>(received);
  }

  // One entry of a batch from what recvmmsg wrote for it: a datagram longer
  // than the entry's buffer is marked too long, as recvfrom reports it.
  static void FillReceived(TIdReceivedDatagram& Entry, const mmsghdr& Message,
                           const sockaddr_in& Sender) {
    const bool cut = (Message.msg_hdr.msg_flags & MSG_TRUNC) != 0 ||
                     Message.msg_len > static_cast<unsigned>(std::max(Entry.Capacity, 0));
    Entry.Length = cut ? -1 : static_cast<int>(Message.msg_len);
    Entry.Error = cut ? kWsaMessageTooLong : 0;
    if (Sender.sin_family == AF_INET) {
      Entry.FromIP = FormatIPv4(BytesOf(Sender.sin_addr));
      Entry.FromPort = ntohs(Sender.sin_port);
    } else {
      Entry.FromIP.clear();
      Entry.FromPort = 0;
    }
  }

  // One recvmmsg per (at most) kBatchChunk datagrams: the kernel fills them
  // all in one call. MSG_TRUNC makes each length the datagram's real one, as
  // in recvfrom.
  int recvbatch(TIdStackSocketHandle Socket, std::span<TIdReceivedDatagram> Datagrams,
                int Flags) override {
    constexpr std::size_t kBatchChunk = 32;
    std::size_t filled = 0;
    while (filled < Datagrams.size()) {
      const std::span<TIdReceivedDatagram> chunk =
          Datagrams.subspan(filled, std::min(kBatchChunk, Datagrams.size() - filled));
      std::array<mmsghdr, kBatchChunk> messages{};
      std::array<iovec, kBatchChunk> vectors{};
      std::array<sockaddr_in, kBatchChunk> from{};
      for (std::size_t i = 0; i < chunk.size(); ++i) {
        vectors[i] = {chunk[i].Buffer, static_cast<std::size_t>(std::max(chunk[i].Capacity, 0))};
        messages[i].msg_hdr.msg_name = &from[i];
        messages[i].msg_hdr.msg_namelen = sizeof from[i];
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
      }
      // Only the first datagram of the whole batch may be waited for.
      const int flags = filled == 0 && (Flags & MSG_DONTWAIT) == 0 ? (Flags | MSG_WAITFORONE)
                                                                   : (Flags | MSG_DONTWAIT);
      const int received = RetryOnInterrupt([&] {
        return ::recvmmsg(Socket, messages.data(), static_cast<unsigned>(chunk.size()),
                          flags | MSG_TRUNC, nullptr);
      });
      if (received < 0) {
        if (filled == 0) return FailWithErrno();
        break;  // nothing more queued, or a failure: the batch ends with what it holds
      }
      for (std::size_t i = 0; i < static_cast<std::size_t>(received); ++i) {
        FillReceived(chunk[i], messages[i], from[i]);
      }
      filled += static_cast<std::size_t>(received);
      if (static_cast<std::size_t>(received) < chunk.size()) break;
    }
    return static_cast<int>(filled);
  }

  int sendto(TIdStackSocketHandle Socket, const void* Buffer, int Length, int Flags,
             const std::string& IP, int Port) override {
    const sockaddr_in to = MakeAddress(ParseIPv4(IP), Port);
    if (Length < 0 || !ValidPort(Port)) return Fail(kWsaInvalidArgument);
    // Never waits for room: the clock's thread sends with the window's lock
    // held, and a full buffer (datagrams the kernel holds back) fails this
    // datagram only.
    const ssize_t sent = RetryOnInterrupt([&] {
      return ::sendto(Socket, Buffer, static_cast<std::size_t>(Length),
                      Flags | MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to),
                      sizeof to);
    });
    if (sent < 0) return FailWithErrno();
    return static_cast<int>(sent);
  }

  // IP_PKTINFO names the source address and the interface of this one datagram.
  int sendfrom(TIdStackSocketHandle Socket, const void* Buffer, int Length, int Flags,
               const std::string& IP, int Port, const std::string& FromIP,
               unsigned Interface) override {
    sockaddr_in to = MakeAddress(ParseIPv4(IP), Port);
    const sockaddr_in from = MakeAddress(ParseIPv4(FromIP), 0);
    if (Length < 0 || !ValidPort(Port)) return Fail(kWsaInvalidArgument);
    in_pktinfo info{};
    info.ipi_ifindex = static_cast<int>(Interface);
    info.ipi_spec_dst = from.sin_addr;
    alignas(cmsghdr) std::array<std::uint8_t, CMSG_SPACE(sizeof(in_pktinfo))> control{};
    // sendmsg only reads the bytes, though iovec is not const.
    iovec bytes{const_cast<void*>(Buffer), static_cast<std::size_t>(Length)};  // NOLINT
    msghdr message{};
    message.msg_name = &to;
    message.msg_namelen = sizeof to;
    message.msg_iov = &bytes;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    cmsghdr* header = CMSG_FIRSTHDR(&message);  // NOLINT: the platform's macro
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof info);
    std::memcpy(CMSG_DATA(header), &info, sizeof info);  // NOLINT: the platform's macro
    // Never waits for room, as sendto.
    const ssize_t sent = RetryOnInterrupt(
        [&] { return ::sendmsg(Socket, &message, Flags | MSG_NOSIGNAL | MSG_DONTWAIT); });
    if (sent < 0) return FailWithErrno();
    return static_cast<int>(sent);
  }

  TIdNextHop NextHopState(TIdStackSocketHandle Socket, const std::string& IP) override {
    return QueryNextHop(Socket, ParseIPv4(IP));
  }

  std::optional<TIdInterfaceAddress> InterfaceOfAddress(const std::string& IP) override {
    if (!IsIPv4Text(IP)) return std::nullopt;
    const TIdIPv4Address wanted = ParseIPv4(IP);
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
      FailWithErrno();
      return std::nullopt;
    }
    std::optional<TIdInterfaceAddress> result;
    for (int pass = 0; pass < 2 && !result; ++pass) {
      for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        if (!idstack::InterfaceMatches(pass, BytesOf(AsInet(entry->ifa_addr)), MaskOf(*entry),
                                       (entry->ifa_flags & IFF_LOOPBACK) != 0, wanted)) {
          continue;
        }
        result = Describe(*entry, IP);
        break;
      }
    }
    ::freeifaddrs(list);
    return result;
  }

  TIdInterfaceList InterfaceAddresses() override {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
      FailWithErrno();
      return {};
    }
    TIdInterfaceList result;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
      if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
      result.push_back(Describe(*entry, FormatIPv4(BytesOf(AsInet(entry->ifa_addr)))));
    }
    ::freeifaddrs(list);
    return result;
  }

 private:
  static int SetNative(TIdStackSocketHandle Socket, int Level, int Option, const void* Value,
                       socklen_t Length) {
    if (::setsockopt(Socket, Level, Option, Value, Length) != 0) return FailWithErrno();
    return 0;
  }

  // One IPv4 entry of getifaddrs, for the address text Address.
  static TIdInterfaceAddress Describe(const ifaddrs& Entry, std::string Address) {
    TIdInterfaceAddress found;
    found.Name = Entry.ifa_name;
    found.Index = ::if_nametoindex(Entry.ifa_name);
    found.Address = std::move(Address);
    found.DirectedBroadcast =
        FormatIPv4(idstack::DirectedBroadcastOf(BytesOf(AsInet(Entry.ifa_addr)), MaskOf(Entry)));
    found.Up = (Entry.ifa_flags & IFF_UP) != 0;
    found.Running = (Entry.ifa_flags & IFF_RUNNING) != 0;
    found.Loopback = (Entry.ifa_flags & IFF_LOOPBACK) != 0;
    return found;
  }

  static TIdIPv4Address MaskOf(const ifaddrs& Entry) {
    return Entry.ifa_netmask != nullptr ? BytesOf(AsInet(Entry.ifa_netmask)) : TIdIPv4Address{};
  }

  static in_addr AsInet(const sockaddr* Address) {
    sockaddr_in inet{};
    std::memcpy(&inet, Address, sizeof inet);
    return inet.sin_addr;
  }

  // poll with the select timeout; a signal does not shorten the wait.
  static int PollUntil(std::span<pollfd> Set, int TimeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
    int remaining = TimeoutMs == kIdWaitForever ? -1 : TimeoutMs;
    for (;;) {
      const int ready = ::poll(Set.data(), static_cast<nfds_t>(Set.size()), remaining);
      if (ready >= 0 || errno != EINTR) return ready;
      if (TimeoutMs != kIdWaitForever) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        remaining = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left, 0));
      }
    }
  }
};

std::string PlatformResolveIPv4(const std::string& Host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  errno = 0;
  const int status = ::getaddrinfo(Host.c_str(), nullptr, &hints, &found);
  if (status != 0 || found == nullptr) {
    const int saved = errno;
    if (found != nullptr) ::freeaddrinfo(found);
    TIdStack::ThrowSocketError(status != 0 ? LookupErrorToWsa(status, saved) : kWsaNoData);
  }
  sockaddr_in address{};
  std::memcpy(&address, found->ai_addr, std::min<std::size_t>(sizeof address, found->ai_addrlen));
  ::freeaddrinfo(found);
  return TIdStack::FormatIPv4(BytesOf(address.sin_addr));
}

std::unique_ptr<TIdStack> CreateIdStack() {
  return std::make_unique<TIdStackPosix>();
}

}  // namespace pallador
