#include "net/GatherPlan.h"

#include <algorithm>
#include <cmath>

namespace pallador {

namespace {

// A bound for the conversion to int; far above any sleep the rules allow.
constexpr double kLongestSleepMs = 60'000;

using TMilliseconds = std::chrono::duration<double, std::milli>;

TGatherTime::duration AsDuration(double Ms) {
  return std::chrono::duration_cast<TGatherTime::duration>(TMilliseconds(Ms));
}

// Datagrams a millisecond of the stream in the window; none while gathering
// is off or the rate is not yet known. Never on a guess: a flood that has just
// begun must not meet a sleep, so the rate is seen over a few milliseconds and
// datagrams first.
std::optional<double> StreamRate(const TGatherWindow& Window, TGatherTime Now,
                                 const TGatherLimits& Limits) {
  if (Limits.HoldOffMs <= 0 || !Window.Open || Window.Count < 2) return std::nullopt;
  const double elapsed = TMilliseconds(Now - Window.Start).count();
  if (elapsed < Limits.RateWindowMs || elapsed <= 0) return std::nullopt;
  return static_cast<double>(Window.Count) / elapsed;
}

}  // namespace

int GatherDelay(const TGatherWindow& Window, TGatherTime Now, std::optional<TGatherTime> NextTick,
                const TGatherLimits& Limits) {
  const std::optional<double> perMs = StreamRate(Window, Now, Limits);
  if (!perMs) return 0;
  double delay = 2.0 * Limits.BatchSize / *perMs;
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

std::optional<TGatherTime> LastCallAt(const TGatherWindow& Window, TGatherTime Now,
                                      std::optional<TGatherTime> NextTick,
                                      const TGatherLimits& Limits) {
  if (!NextTick || !StreamRate(Window, Now, Limits)) return std::nullopt;
  if (GatherDelay(Window, Now, NextTick, Limits) > 0) return std::nullopt;
  const TGatherTime at = *NextTick - AsDuration(Limits.LastCallMs);
  if (at < Now) return std::nullopt;
  return at;
}

TGatherTime GatherHorizon(TGatherTime Now, const TGatherLimits& Limits) {
  return Now + AsDuration(Limits.LastCallMs);
}

}  // namespace pallador
