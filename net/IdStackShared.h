#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "net/IdStack.h"

// What the POSIX and the Windows socket stacks do alike. Internal to net/:
// only the two stack units include it. It includes no OS header: the socket
// address helpers are templates that the stacks instantiate with their own
// sockaddr_in and in_addr, whose IPv4 layout is the same on both.

namespace pallador::idstack {

// The calling thread's last error, as WSGetLastError reports it.
int LastError();
// Records Wsa as the calling thread's last error; returns -1, a failed call's result.
int Fail(int Wsa);

bool ValidPort(int Port);

// select's checks before any wait: raises EIdStackSetSizeExceeded for more
// than kIdMaxSelectSockets sockets; Fail's -1 for a timeout that is neither
// kIdWaitForever nor >= 0, or a negative handle (a wait would skip it
// silently); 0 when the call may go on.
int CheckSelectArguments(const std::vector<TIdStackSocketHandle>& Sockets, int TimeoutMs);

// gethostbyname of both stacks: the current resolver, with a failure's number
// kept as the thread's last error before the exception goes on.
std::string ResolveKeepingError(const std::string& Host);

// The directed broadcast of an interface: its address with the host bits set.
TIdIPv4Address DirectedBroadcastOf(const TIdIPv4Address& Address, const TIdIPv4Address& Mask);

// Whether an interface answers for Wanted in a pass of the two-pass search:
// pass 0 takes the exact address, pass 1 a loopback interface whose subnet
// holds it, since every 127.x.y.z is local without being assigned one by one.
bool InterfaceMatches(int Pass, const TIdIPv4Address& Address, const TIdIPv4Address& Mask,
                      bool Loopback, const TIdIPv4Address& Wanted);

// The calls both stacks answer alike: the thread's last error and the resolver.
class TIdStackCommon : public TIdStack {
 public:
  int WSGetLastError() override { return LastError(); }
  std::string gethostbyname(const std::string& Host) override { return ResolveKeepingError(Host); }
};

template <typename TInAddr>
TIdIPv4Address BytesOf(const TInAddr& Address) {
  static_assert(sizeof(TInAddr) == sizeof(TIdIPv4Address));
  TIdIPv4Address bytes{};
  std::memcpy(bytes.data(), &Address, bytes.size());
  return bytes;
}

// NetworkPort is the port already in network order, as the OS's htons gives it.
template <typename TSockAddrIn, typename TPort>
TSockAddrIn MakeAddress(int Family, const TIdIPv4Address& Bytes, TPort NetworkPort) {
  TSockAddrIn address{};
  address.sin_family = static_cast<decltype(address.sin_family)>(Family);
  address.sin_port = NetworkPort;
  static_assert(sizeof address.sin_addr == sizeof(TIdIPv4Address));
  std::memcpy(&address.sin_addr, Bytes.data(), Bytes.size());
  return address;
}

}  // namespace pallador::idstack
