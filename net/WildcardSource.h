#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "net/IdUDPServer.h"

namespace pallador {

// A local address whose port the pool's own server on the any address holds.
// Linux refuses a bind to it beside that server (Windows allows one), so the
// endpoints bound to it send through that server's socket, each datagram
// naming this address as its source and leaving by its interface: the wire
// shows what a socket bound to the address would have sent, and the address
// stays bound by nobody, so another program still meets 10048 there.
struct TWildcardSource {
  std::string Text;               // the address as the endpoints name it
  std::string Address;            // dotted decimal: the datagrams' source
  unsigned Interface = 0;         // index of its interface
  std::string DirectedBroadcast;  // of that interface
};

// The source for the address text IP; none when IP is not an address of an
// interface of this machine, or when the platform binds an address beside the
// any address (then the any address is not why a bind failed). Raises
// EIdSocketError 10050 when the interface is down or has no carrier, as a
// bind there would.
std::optional<TWildcardSource> FindWildcardSource(const std::string& IP);

// Sends Data as one datagram from Wildcard's socket as Source: to DestIP,
// Port; a broadcast for 255.255.255.255 and for the directed broadcast address
// of Source's interface. Raises as TIdUDPBase::SendDatagram does.
// Thread: as the server's sends.
void SendAsSource(TIdUDPServer& Wildcard, const TWildcardSource& Source, const std::string& DestIP,
                  int Port, std::span<const std::uint8_t> Data);

}  // namespace pallador
