#include "net/GatherPlan.h"

#include <algorithm>
#include <cmath>

namespace pallador {

namespace {

// A bound for the conversion to int; far above any sleep the rules allow.
constexpr double kLongestSleepMs = 60'000;

}  // namespace

int GatherDelay(const TGatherWindow& Window, TGatherTime Now, std::optional<TGatherTime> NextTick,
                const TGatherLimits& Limits) {
  // Never on a guess: a flood that has just begun must not meet a sleep, so
  // the rate is seen over a few milliseconds and datagrams first.
  if (Limits.HoldOffMs <= 0 || !Window.Open || Window.Count < 2) return 0;
  using TMilliseconds = std::chrono::duration<double, std::milli>;
  const double elapsed = TMilliseconds(Now - Window.Start).count();
  if (elapsed < Limits.RateWindowMs || elapsed <= 0) return 0;
  const double perMs = static_cast<double>(Window.Count) / elapsed;
  double delay = 2.0 * Limits.BatchSize / perMs;
  if (NextTick) {
    // Received levels count when the clock reads them: hand over before its
    // next tick, and read each datagram as it comes from then on.
    delay = std::min(delay, TMilliseconds(*NextTick - Now).count() - Limits.TickLeadMs);
  } else {
    delay = std::min(delay, static_cast<double>(Limits.HoldOffMs));
  }
  // Whole milliseconds, rounded down: the sleep ends at the bound or before.
  delay = std::floor(std::min(delay, kLongestSleepMs));
  return delay > 0 ? static_cast<int>(delay) : 0;
}

}  // namespace pallador
