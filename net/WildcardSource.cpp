/*
 * Sends datagrams through the any-address server's socket as though from one local address.
 * FindWildcardSource resolves that address to its interface index and directed broadcast.
 * SendAsSource chooses a plain or a broadcast send. Send does the actual sendfrom and turns a
 * failure into an exception.
 */
#include "net/WildcardSource.h"

#include "net/IdException.h"
#include "net/IdSocketErrors.h"
#include "net/IdStack.h"

namespace pallador {

namespace {

// The addresses are compared as parsed IPv4 values, so the same directed broadcast written another
// way still matches; an empty directed broadcast never does.
bool IsBroadcastFor(const TWildcardSource& Source, const std::string& DestIP) {
  if (DestIP == kLimitedBroadcast) return true;
  if (Source.DirectedBroadcast.empty() || !TIdStack::IsIPv4Text(DestIP)) return false;
  return TIdStack::ParseIPv4(DestIP) == TIdStack::ParseIPv4(Source.DirectedBroadcast);
}

void Send(const TIdSocketHandle& Binding, const TWildcardSource& Source, const std::string& DestIP,
          int Port, std::span<const std::uint8_t> Data) {
  TIdStack& stack = *GStack();
  const std::string destination = stack.ResolveToIPv4(DestIP);
  const int count = static_cast<int>(Data.size());
  const int sent = stack.sendfrom(Binding.SocketId, Data.data(), count, 0, destination, Port,
                                  Source.Address, Source.Interface);
  // On -1 the error code comes from WSGetLastError: a datagram that is too long gets its own
  // exception and any other code becomes a socket error. A short count is reported separately.
  if (sent == -1) {
    const int code = stack.WSGetLastError();
    if (code == kWsaMessageTooLong) throw EIdPackageSizeTooBig();
    TIdStack::ThrowSocketError(code);
  }
  if (sent != count) throw EIdNotAllBytesSent();
}

}  // namespace

std::optional<TWildcardSource> FindWildcardSource(const std::string& IP) {
  TIdStack& stack = *GStack();
  if (stack.BindsBesideAnyAddress() || !TIdStack::IsIPv4Text(IP)) return std::nullopt;
  const std::optional<TIdInterfaceAddress> found = stack.InterfaceOfAddress(IP);
  if (!found) return std::nullopt;
  if (!found->Up || !found->Running) TIdStack::ThrowSocketError(kWsaNetworkDown);
  // Address is rebuilt from the parsed value so it is plain dotted decimal, while Text keeps the
  // caller's spelling for lookups.
  return TWildcardSource{IP, TIdStack::FormatIPv4(TIdStack::ParseIPv4(IP)), found->Index,
                         found->DirectedBroadcast};
}

void SendAsSource(TIdUDPServer& Wildcard, const TWildcardSource& Source, const std::string& DestIP,
                  int Port, std::span<const std::uint8_t> Data) {
  TIdSocketHandle& binding = Wildcard.GetActiveBinding();
  if (!IsBroadcastFor(Source, DestIP)) {
    Send(binding, Source, DestIP, Port, Data);
    return;
  }
  // As BroadcastDatagram: the permission only for this send, taken back on failure too.
  binding.SetBroadcastPermission(true);
  try {
    Send(binding, Source, DestIP, Port, Data);
  } catch (...) {
    try {
      Wildcard.ApplyBroadcastSetting();
    } catch (...) {  // the send's own error is the one to report
    }
    throw;
  }
  // After a successful send the server's own broadcast setting is restored as well.
  Wildcard.ApplyBroadcastSetting();
}

}  // namespace pallador
