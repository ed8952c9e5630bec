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

// Once a gathered stream is inside the tick's lead (no sleep of a millisecond
// fits before it): how long to wait for datagrams at most, in whole
// milliseconds rounded up, so that the wait ends once the tick has begun and
// the next call finds a sleep for the following tick. The stream's first
// datagram after the tick then costs no hand-over of its own only to start
// that sleep. -1 otherwise (no rate, no clock, a sleep still fits, a tick
// already past): wait as usual. A wait that ends this way with nothing read
// is no quiet spell: the rate stands.
int LeadWait(const TGatherWindow& Window, TGatherTime Now, std::optional<TGatherTime> NextTick,
             const TGatherLimits& Limits);

}  // namespace pallador
