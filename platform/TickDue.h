#pragma once

#include <chrono>

namespace pallador {

// Received levels that are due for a tick of the transmit clock. A UDP
// listener that gathers a steady stream holds it back until just before the
// tick (TNextTick); should the listener wake late from that sleep, or the main
// thread be late to handle what it handed over, the tick waits a little for
// those levels instead of sending without them. Process-wide; up to 16
// ticks at once are tracked (a listener has one sleep and one hand-over in
// progress), further ones are not waited for.
// Thread: any. One lock in the .cpp guards the table; the clock holds no
// other lock while it waits here.
class TTickDue {
 public:
  using TTime = std::chrono::steady_clock::time_point;

  // A listener begins to gather levels for the tick at Tick; each Begin that
  // returned true is ended by one End with the same tick. False, and nothing
  // to end, once that tick has begun (its levels go with the next one) or when
  // the table is full.
  static bool Begin(TTime Tick) noexcept;
  // Those levels are handled (in the universe table), or there were none.
  static void End(TTime Tick) noexcept;
  // The clock, at its tick of grid point Tick: from now on no levels are due
  // for that tick; waits until none due for it or an earlier one are
  // outstanding, or until Limit. True when none were outstanding when it
  // returned.
  static bool WaitFor(TTime Tick, TTime Limit) noexcept;
  // Levels still outstanding for Tick or earlier (tests and diagnostics).
  static int Outstanding(TTime Tick) noexcept;
};

}  // namespace pallador
