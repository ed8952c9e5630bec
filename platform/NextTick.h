#pragma once

#include <chrono>
#include <optional>

namespace pallador {

// When the transmit clock next reads what the main thread received: its next
// tick. The clock publishes it at every tick, as the next point of its grid
// (a late tick does not move it); a UDP listener that gathers a steady stream
// hands it over just before, so that gathering never holds a level back past
// a tick. Process-wide; one clock publishes at a time.
// Thread: any (atomics only).
class TNextTick {
 public:
  using TTime = std::chrono::steady_clock::time_point;

  static void Publish(TTime Next, std::chrono::milliseconds Period) noexcept;
  static void Clear() noexcept;  // the clock stopped

  // The first tick at or after Now, counted on from the last one published;
  // none when nothing was published, or when the clock has been silent for
  // two periods (stopped, or stalled: nobody is waiting for the levels then).
  static std::optional<TTime> After(TTime Now) noexcept;
};

}  // namespace pallador
