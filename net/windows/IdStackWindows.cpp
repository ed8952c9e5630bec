// The socket stack on Windows Sockets 2, bound at run time (IdWinSock2). The
// only unit besides IdWinSock2 that sees the sockets headers; the error
// numbers are the platform's own, so no mapping arises.

#include <winsock2.h>
#include <ws2ipdef.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/IdException.h"
#include "net/IdHostLookup.h"
#include "net/IdSocketErrors.h"
#include "net/IdStack.h"
#include "net/IdStackShared.h"
#include "net/windows/IdWinSock2.h"

namespace pallador {

namespace {

namespace ws = IdWinSock2;

using idstack::BytesOf;
using idstack::Fail;
using idstack::ValidPort;

// A platform call's result; a failure keeps the platform's code.
int Platform(int Result) {
  if (Result != SOCKET_ERROR) return Result;
  return Fail(ws::WSAGetLastError());
}

sockaddr_in MakeAddress(const TIdIPv4Address& Bytes, int Port) {
  return idstack::MakeAddress<sockaddr_in>(AF_INET, Bytes, ws::htons(static_cast<u_short>(Port)));
}

// Socket handles are kernel handles: 64-bit Windows keeps their values within
// 32 bits, so the stack's int handle carries them; INVALID_SOCKET becomes -1.
SOCKET Native(TIdStackSocketHandle Socket) {
  return Socket < 0 ? INVALID_SOCKET : static_cast<SOCKET>(static_cast<unsigned>(Socket));
}

TIdStackSocketHandle Handle(SOCKET Socket) {
  return Socket == INVALID_SOCKET ? kIdInvalidSocket : static_cast<TIdStackSocketHandle>(Socket);
}

}  // namespace

// Thread: any; takes no lock. Owns no sockets: the callers close what they open.
class TIdStackWindows final : public idstack::TIdStackCommon {
 public:
  // Starts the sockets interface on the first creation (WSAStartup 2.2).
  TIdStackWindows() { ws::Startup(); }

  TIdStackSocketHandle NewSocket(int SocketType, int Protocol) override {
    if (SocketType != Id_SOCK_DGRAM) {
      Fail(kWsaSocketTypeNotSupported);
      throw EIdInvalidSocket();
    }
    const SOCKET socket = ws::socket(AF_INET, SOCK_DGRAM, Protocol);
    if (socket == INVALID_SOCKET) {
      Platform(SOCKET_ERROR);
      throw EIdInvalidSocket();
    }
    // Not inherited by a child process: it would keep the port bound.
    ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
    return Handle(socket);
  }

  int bind(TIdStackSocketHandle Socket, int Port, const std::string& IP) override {
    const TIdIPv4Address bytes = IP.empty() ? TIdIPv4Address{0, 0, 0, 0} : ParseIPv4(IP);
    if (!ValidPort(Port)) return Fail(kWsaInvalidArgument);
    const sockaddr_in address = MakeAddress(bytes, Port);
    return Platform(
        ws::bind(Native(Socket), reinterpret_cast<const sockaddr*>(&address), sizeof address));
  }

  int closesocket(TIdStackSocketHandle Socket) override {
    return Platform(ws::closesocket(Native(Socket)));
  }

  int shutdown(TIdStackSocketHandle Socket, int How) override {
    if (How < 0 || How > 2) return Fail(kWsaInvalidArgument);
    return Platform(ws::shutdown(Native(Socket), How));
  }

  void getsockname(TIdStackSocketHandle Socket, std::string& IP, int& Port) override {
    sockaddr_in address{};
    int length = sizeof address;
    int result =
        Platform(ws::getsockname(Native(Socket), reinterpret_cast<sockaddr*>(&address), &length));
    if (result == 0 && address.sin_family != AF_INET) result = Fail(kWsaAddressFamilyNotSupported);
    CheckSocketResult(result);
    IP = FormatIPv4(BytesOf(address.sin_addr));
    Port = ws::ntohs(address.sin_port);
  }

  int setsockopt(TIdStackSocketHandle Socket, int Level, int Option, const void* Value,
                 int ValueLength) override {
    if (ValueLength < 0 || (Value == nullptr && ValueLength > 0)) return Fail(kWsaBadAddress);
    const char* bytes = static_cast<const char*>(Value);
    if (Level == Id_SOL_SOCKET) {
      switch (Option) {
        case Id_SO_BROADCAST:
        case Id_SO_REUSEADDR:
        case Id_SO_RCVBUF:
          // The stack's option numbers are the Windows Sockets ones.
          return Platform(ws::setsockopt(Native(Socket), SOL_SOCKET, Option, bytes, ValueLength));
        default:
          return Fail(kWsaBadProtocolOption);  // no binding to a device by name here
      }
    }
    if (Level == Id_IPPROTO_IP && Option == Id_IP_UNICAST_IF) {
      std::uint32_t index = 0;
      if (ValueLength != sizeof index) return Fail(kWsaInvalidArgument);
      std::memcpy(&index, Value, sizeof index);
      // Windows reads this option's index in network byte order.
      const std::array<unsigned char, 4> network = {
          static_cast<unsigned char>(index >> 24), static_cast<unsigned char>(index >> 16),
          static_cast<unsigned char>(index >> 8), static_cast<unsigned char>(index)};
      return Platform(ws::setsockopt(Native(Socket), IPPROTO_IP, IP_UNICAST_IF,
                                     reinterpret_cast<const char*>(network.data()),
                                     static_cast<int>(network.size())));
    }
    return Fail(kWsaBadProtocolOption);
  }

  int select(std::vector<TIdStackSocketHandle>& Sockets, int TimeoutMs, int WakeFd) override {
    if (idstack::CheckSelectArguments(Sockets, TimeoutMs) != 0) return -1;
    // Filled by hand: FD_SET needs no call, but FD_ISSET would bind the
    // library at link time. The wake socket rides along, never listed.
    fd_set read{};
    for (const TIdStackSocketHandle socket : Sockets)
      read.fd_array[read.fd_count++] = Native(socket);
    if (WakeFd >= 0) read.fd_array[read.fd_count++] = Native(WakeFd);
    timeval timeout{TimeoutMs / 1000, (TimeoutMs % 1000) * 1000};
    const int ready = Platform(
        ws::select(0, &read, nullptr, nullptr, TimeoutMs == kIdWaitForever ? nullptr : &timeout));
    if (ready < 0) return -1;

    // The set now holds the readable sockets; keep the list's order.
    std::size_t readable = 0;
    for (std::size_t i = 0; i < Sockets.size(); ++i) {
      const SOCKET socket = Native(Sockets[i]);
      for (u_int j = 0; j < read.fd_count; ++j) {
        if (read.fd_array[j] == socket) {
          Sockets[readable++] = Sockets[i];
          break;
        }
      }
    }
    Sockets.resize(readable);
    return static_cast<int>(readable);
  }

  int recvfrom(TIdStackSocketHandle Socket, void* Buffer, int Length, int Flags,
               std::string& FromIP, int& FromPort) override {
    if (Length < 0) return Fail(kWsaInvalidArgument);
    // Windows has no per-call non-blocking flag: ask select first, without
    // waiting, so the socket's own mode is never changed under a sender.
    if ((Flags & Id_MSG_DONTWAIT) != 0) {
      std::vector<TIdStackSocketHandle> one{Socket};
      if (select(one, 0, -1) < 0) return -1;
      if (one.empty()) return Fail(kWsaWouldBlock);
      Flags &= ~Id_MSG_DONTWAIT;
    }
    sockaddr_in from{};
    int fromLength = sizeof from;
    // A datagram longer than the buffer fails with 10040 and is discarded:
    // never passed on cut.
    const int received =
        Platform(ws::recvfrom(Native(Socket), static_cast<char*>(Buffer), Length, Flags,
                              reinterpret_cast<sockaddr*>(&from), &fromLength));
    if (received < 0) return -1;
    FromIP = from.sin_family == AF_INET ? FormatIPv4(BytesOf(from.sin_addr)) : std::string();
    FromPort = from.sin_family == AF_INET ? ws::ntohs(from.sin_port) : 0;
    return received;
  }

  int sendto(TIdStackSocketHandle Socket, const void* Buffer, int Length, int Flags,
             const std::string& IP, int Port) override {
    const TIdIPv4Address bytes = ParseIPv4(IP);
    if (Length < 0 || !ValidPort(Port)) return Fail(kWsaInvalidArgument);
    const sockaddr_in to = MakeAddress(bytes, Port);
    return Platform(ws::sendto(Native(Socket), static_cast<const char*>(Buffer), Length, Flags,
                               reinterpret_cast<const sockaddr*>(&to), sizeof to));
  }

  // A specific address binds beside the any address here, so the pool never
  // sends as an address it could not bind.
  int sendfrom(TIdStackSocketHandle /*Socket*/, const void* /*Buffer*/, int /*Length*/,
               int /*Flags*/, const std::string& /*IP*/, int /*Port*/,
               const std::string& /*FromIP*/, unsigned /*Interface*/) override {
    return Fail(kWsaOperationNotSupported);
  }

  // The interface list of Windows Sockets (SIO_GET_INTERFACE_LIST): address,
  // mask and flags. Windows tells neither the name nor the index here; it
  // needs neither, since a bound socket receives its network's broadcasts.
  std::optional<TIdInterfaceAddress> InterfaceOfAddress(const std::string& IP) override {
    if (!IsIPv4Text(IP)) return std::nullopt;
    const TIdIPv4Address wanted = ParseIPv4(IP);
    const SOCKET probe = ws::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (probe == INVALID_SOCKET) return std::nullopt;
    std::array<INTERFACE_INFO, 64> list{};
    DWORD returned = 0;
    const int result = ws::WSAIoctl(probe, SIO_GET_INTERFACE_LIST, nullptr, 0, list.data(),
                                    static_cast<DWORD>(sizeof list), &returned);
    ws::closesocket(probe);
    if (result != 0) return std::nullopt;
    const std::size_t count = std::min<std::size_t>(returned / sizeof(INTERFACE_INFO), list.size());
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t i = 0; i < count; ++i) {
        const INTERFACE_INFO& entry = list[i];
        if (entry.iiAddress.AddressIn.sin_family != AF_INET) continue;
        const TIdIPv4Address address = BytesOf(entry.iiAddress.AddressIn.sin_addr);
        const TIdIPv4Address mask = BytesOf(entry.iiNetmask.AddressIn.sin_addr);
        if (!idstack::InterfaceMatches(pass, address, mask, (entry.iiFlags & IFF_LOOPBACK) != 0,
                                       wanted)) {
          continue;
        }
        return Describe(IP, wanted, mask, entry.iiFlags);
      }
    }
    return std::nullopt;
  }

  TIdInterfaceList InterfaceAddresses() override {
    const SOCKET probe = ws::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (probe == INVALID_SOCKET) return {};
    std::array<INTERFACE_INFO, 64> list{};
    DWORD returned = 0;
    const int result = ws::WSAIoctl(probe, SIO_GET_INTERFACE_LIST, nullptr, 0, list.data(),
                                    static_cast<DWORD>(sizeof list), &returned);
    ws::closesocket(probe);
    if (result != 0) return {};
    const std::size_t count = std::min<std::size_t>(returned / sizeof(INTERFACE_INFO), list.size());
    TIdInterfaceList found;
    for (std::size_t i = 0; i < count; ++i) {
      const INTERFACE_INFO& entry = list[i];
      if (entry.iiAddress.AddressIn.sin_family != AF_INET) continue;
      const TIdIPv4Address address = BytesOf(entry.iiAddress.AddressIn.sin_addr);
      found.push_back(Describe(FormatIPv4(address), address,
                               BytesOf(entry.iiNetmask.AddressIn.sin_addr), entry.iiFlags));
    }
    return found;
  }

  bool BoundSocketsReceiveBroadcasts() const override { return true; }
  bool BindsBesideAnyAddress() const override { return true; }

 private:
  static TIdInterfaceAddress Describe(const std::string& IP, const TIdIPv4Address& Address,
                                      const TIdIPv4Address& Mask, u_long Flags) {
    TIdInterfaceAddress found;
    found.Address = IP;
    found.DirectedBroadcast = FormatIPv4(idstack::DirectedBroadcastOf(Address, Mask));
    found.Up = (Flags & IFF_UP) != 0;
    found.Running = found.Up;
    found.Loopback = (Flags & IFF_LOOPBACK) != 0;
    return found;
  }
};

std::string PlatformResolveIPv4(const std::string& Host) {
  ws::Startup();
  const hostent* found = ws::gethostbyname(Host.c_str());
  // The first address of the list (a null-ended array of the platform's).
  const char* const first =
      found != nullptr && found->h_addr_list != nullptr ? *found->h_addr_list : nullptr;
  if (found == nullptr || found->h_addrtype != AF_INET || first == nullptr) {
    TIdStack::ThrowSocketError(found == nullptr ? ws::WSAGetLastError() : 11004);
  }
  in_addr address{};
  std::memcpy(&address, first, sizeof address);
  return TIdStack::FormatIPv4(BytesOf(address));
}

std::unique_ptr<TIdStack> CreateIdStack() {
  return std::make_unique<TIdStackWindows>();
}

}  // namespace pallador
