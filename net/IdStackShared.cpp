/*
 * Shared helpers for the platform stacks: a per-thread last error that Fail sets and LastError
 * reads back, checks run before a select wait, a host lookup that records a failure's code before
 * rethrowing, and byte-wise arithmetic on 4-byte addresses. Fail must run on the failing call's
 * thread.
 */
#include "net/IdStackShared.h"

#include "net/IdException.h"
#include "net/IdHostLookup.h"
#include "net/IdSocketErrors.h"

namespace pallador::idstack {

namespace {

// Set right after each failed call of the stack, on the calling thread.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): per thread, like errno
thread_local int tLastError = 0;

}  // namespace

int LastError() {
  return tLastError;
}

int Fail(int Wsa) {
  tLastError = Wsa;
  return -1;
}

bool ValidPort(int Port) {
  return Port >= 0 && Port <= 0xFFFF;
}

int CheckSelectArguments(const std::vector<TIdStackSocketHandle>& Sockets, int TimeoutMs) {
  if (Sockets.size() > static_cast<std::size_t>(kIdMaxSelectSockets)) {
    throw EIdStackSetSizeExceeded();
  }
  // kIdWaitForever (-2) is the only negative timeout accepted; -1 fails with the invalid-argument
  // code.
  if (TimeoutMs < 0 && TimeoutMs != kIdWaitForever) return Fail(kWsaInvalidArgument);
  for (const TIdStackSocketHandle socket : Sockets) {
    if (socket < 0) return Fail(kWsaNotSocket);
  }
  return 0;
}

std::string ResolveKeepingError(const std::string& Host) {
  try {
    return CurrentHostResolver()(Host);
  } catch (const EIdSocketError& error) {
    // Records the code so a later WSGetLastError matches the exception; throw; rethrows the same
    // object.
    Fail(error.SocketErrorCode);
    throw;
  }
}

TIdIPv4Address DirectedBroadcastOf(const TIdIPv4Address& Address, const TIdIPv4Address& Mask) {
  TIdIPv4Address broadcast{};
  for (std::size_t b = 0; b < broadcast.size(); ++b) {
    broadcast[b] = static_cast<std::uint8_t>(Address[b] | ~Mask[b]);
  }
  return broadcast;
}

bool InterfaceMatches(int Pass, const TIdIPv4Address& Address, const TIdIPv4Address& Mask,
                      bool Loopback, const TIdIPv4Address& Wanted) {
  if (Pass == 0) return Address == Wanted;
  if (!Loopback) return false;
  for (std::size_t b = 0; b < Mask.size(); ++b) {
    if ((Address[b] & Mask[b]) != (Wanted[b] & Mask[b])) return false;
  }
  return true;
}

}  // namespace pallador::idstack
