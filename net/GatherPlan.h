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
  double LastCallMs;    // what came since is read once more this long before the tick
};

// Whole milliseconds to sleep before the next read; 0: wait for datagrams as
// usual. Never a sleep before the rate is known, never one longer than about
// two batches take to come at that rate (the socket's buffer never fills),
// and, with a clock, never one that ends after NextTick - TickLeadMs: what
// came before then is handed over in time for that tick.
int GatherDelay(const TGatherWindow& Window, TGatherTime Now, std::optional<TGatherTime> NextTick,
                const TGatherLimits& Limits);

// Once the gathering for a tick has been read (inside its lead, where no
// sleep of a millisecond fits): the moment to read once more, NextTick -
// LastCallMs, so that what came since is handed over as one batch just
// before the tick instead of one wake-up of both threads for each datagram.
// None without a rate or a clock, while a sleep still fits, or when that
// moment has passed (Now itself: read at once). A last call that finds nothing is no quiet
// spell: the rate stands.
std::optional<TGatherTime> LastCallAt(const TGatherWindow& Window, TGatherTime Now,
                                      std::optional<TGatherTime> NextTick,
                                      const TGatherLimits& Limits);

// The moment whose first tick at or after it is the one to gather for: a tick
// whose last call has passed has been read for; what comes from now on waits
// in the socket for the tick after.
TGatherTime GatherHorizon(TGatherTime Now, const TGatherLimits& Limits);

}  // namespace pallador
