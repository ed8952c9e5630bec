#pragma once

// Tests are the main thread: they run the calls that workers hand to it,
// while they wait for a condition or for a datagram.

#include <chrono>
#include <optional>

#include "platform/MainThreadQueue.h"
#include "support/UDPPeer.h"
#include "support/Wait.h"

namespace pallador::testsupport {

// Runs queued main-thread calls until Condition holds or Timeout passes;
// returns the last result.
template <class TCondition>
bool PumpUntil(TCondition Condition, std::chrono::milliseconds Timeout = std::chrono::seconds(5)) {
  return WaitUntil([&] { return Condition() || (MainThread().ProcessQueue() > 0 && Condition()); },
                   Timeout);
}

// The peer's next datagram, with the main-thread queue running while it waits
// (the code under test may send from a call queued there).
inline std::optional<TDatagram> PumpReceive(
    TUDPPeer& Peer, std::chrono::milliseconds Timeout = std::chrono::seconds(5)) {
  return Peer.Receive(Timeout, [] { MainThread().ProcessQueue(); });
}

}  // namespace pallador::testsupport
