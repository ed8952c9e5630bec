#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

namespace pallador {

// When a UDP listener that gathers a steady stream reads next: a plain
// function of the time and of the rate seen, so that every case is a row of a
// table. The listener (TIdUDPListenerThread) keeps the window and calls it
// before each wait. Thread: any (no state of its own).

using TGatherTime = std::chrono::steady_clock::time_point;

// The rate a gathering sleep is measured on: datagrams read since the first
// one after a quiet spell, or since the last sleep began.
struct TGatherWindow {
  bool Open = false;
  std::size_t Count = 0;
  TGatherTime Start;
};

struct TGatherLimits {
  int HoldOffMs;        // the longest sleep when no clock runs; <= 0: no gathering at all
  int BatchSize;        // datagrams one read takes
  double RateWindowMs;  // a stream seen this long (and two datagrams) before the first sleep
  double TickLeadMs;    // the gathering ends this long before the transmit clock's tick
};

// Whole milliseconds to sleep before the next read; 0: wait for datagrams as
// usual. Never a sleep before the rate is known, never one longer than about
// two batches take to come at that rate (the socket's buffer never fills),
// and, with a clock, never one that ends after NextTick - TickLeadMs: what
// came before then is handed over in time for that tick.
int GatherDelay(const TGatherWindow& Window, TGatherTime Now, std::optional<TGatherTime> NextTick,
                const TGatherLimits& Limits);

// The moment that the tick to gather for is the first one at or after: the
// first tick whose lead begins at least a millisecond from Now. A tick closer
// than that leaves no sleep, and what came before it has just been read: what
// comes from now on waits in the socket for the tick after, instead of waking
// the listener and the main thread for each datagram until the tick.
TGatherTime GatherHorizon(TGatherTime Now, const TGatherLimits& Limits);

}  // namespace pallador
