#include "net/GatherPlan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <optional>

namespace pallador {
namespace {

using TMs = std::chrono::duration<double, std::milli>;

const TGatherTime kStart = std::chrono::steady_clock::now();
// HoldOff, batch, rate window, tick lead, last call
constexpr TGatherLimits kLimits{15, 32, 3, 2, 0.5};

TGatherTime At(double Ms) {
  return kStart + std::chrono::duration_cast<std::chrono::steady_clock::duration>(TMs(Ms));
}

// The sleep before the next read, and the last call inside the tick's lead.
TEST(GatherDelay, SleepsOnlyOnASeenRateAndNeverPastTheTicksLeadThenCallsLastBeforeTheTick) {
  constexpr std::optional<double> kNone;
  struct TCase {
    const char* What;
    TGatherWindow Window;
    double NowMs;
    std::optional<double> TickMs;
    int HoldOffMs;
    int Delay;
    std::optional<double> LastCallMs;
  } const cases[] = {
      // One datagram a millisecond: two batches take 64 ms.
      {"gathering switched off", {true, 10, At(0)}, 10, 11.5, 0, 0, kNone},
      {"quiet: no window", {false, 10, At(0)}, 10, 11.5, 15, 0, kNone},
      {"one datagram is no rate", {true, 1, At(0)}, 10, 11.5, 15, 0, kNone},
      {"a flood just begun is not yet a rate", {true, 50, At(0)}, 2.9, 4, 15, 0, kNone},
      {"no clock: HoldOff at most", {true, 10, At(0)}, 10, kNone, 15, 15, kNone},
      {"no clock, fast stream: two batches' time", {true, 320, At(0)}, 10, kNone, 15, 2, kNone},
      {"clock: until its lead", {true, 10, At(0)}, 10, 40.5, 15, 28, kNone},
      {"clock far away: two batches' time", {true, 10, At(0)}, 10, 200, 15, 64, kNone},
      {"clock: rounded down to the lead", {true, 10, At(0)}, 10, 13, 15, 1, kNone},
      {"less than a millisecond of sleep left", {true, 10, At(0)}, 10, 12.99, 15, 0, 12.49},
      {"inside the lead: the last call", {true, 10, At(0)}, 10, 11.5, 15, 0, 11.0},
      {"the last call is now: at once", {true, 10, At(0)}, 10, 10.5, 15, 0, 10.0},
      {"the last call has passed", {true, 10, At(0)}, 10, 10.25, 15, 0, kNone},
      {"tick passed, none published since", {true, 10, At(0)}, 10, 9, 15, 0, kNone},
      {"slow stream, clock: the tick bounds it", {true, 2, At(0)}, 46, 121, 15, 73, kNone},
  };
  for (const TCase& c : cases) {
    const std::optional<TGatherTime> tick =
        c.TickMs ? std::optional<TGatherTime>(At(*c.TickMs)) : std::nullopt;
    const TGatherLimits limits{c.HoldOffMs, kLimits.BatchSize, kLimits.RateWindowMs,
                               kLimits.TickLeadMs, kLimits.LastCallMs};
    EXPECT_EQ(GatherDelay(c.Window, At(c.NowMs), tick, limits), c.Delay) << c.What;
    const std::optional<TGatherTime> last = LastCallAt(c.Window, At(c.NowMs), tick, limits);
    ASSERT_EQ(last.has_value(), c.LastCallMs.has_value()) << c.What;
    if (last) {
      EXPECT_NEAR(TMs(*last - kStart).count(), *c.LastCallMs, 1e-6) << c.What;
    }
  }
}

// Wherever in the period the listener asks, and whatever rate it saw, the
// sleep ends by the tick's lead: what came before then makes that tick.
TEST(GatherDelay, NoSleepEndsAfterTheTicksLead) {
  constexpr double kTick = 75;
  for (const std::size_t count :
       {std::size_t{2}, std::size_t{8}, std::size_t{60}, std::size_t{400}}) {
    for (double now = 3; now < kTick; now += 0.25) {
      const TGatherWindow window{true, count, At(0)};
      const int delay = GatherDelay(window, At(now), At(kTick), kLimits);
      EXPECT_GE(delay, 0);
      if (now >= kTick - kLimits.TickLeadMs) {
        EXPECT_EQ(delay, 0) << "count " << count << " at " << now;
      } else {
        EXPECT_LE(now + delay, kTick - kLimits.TickLeadMs) << "count " << count << " at " << now;
      }
    }
  }
}

// The listener gathers for the first tick of the clock's grid at or after the
// horizon. Wherever in the period it asks, a steady stream has exactly one
// way on: a sleep that ends by that tick's lead, or the last call just before
// it; and that tick is the nearest one it can still read for.
TEST(GatherHorizon, EveryMomentOfAPeriodHasASleepOrTheLastCallOfTheNearestTick) {
  constexpr double kPeriod = 75;
  const TGatherWindow window{true, 60, At(0)};
  for (double now = 3; now < 3 * kPeriod; now += 0.0625) {
    const double horizon = TMs(GatherHorizon(At(now), kLimits) - kStart).count();
    const double tick = std::ceil(horizon / kPeriod) * kPeriod;  // the grid's first at or after
    const int delay = GatherDelay(window, At(now), At(tick), kLimits);
    const std::optional<TGatherTime> lastCall = LastCallAt(window, At(now), At(tick), kLimits);
    ASSERT_NE(delay > 0, lastCall.has_value()) << "at " << now;
    if (delay > 0) {
      EXPECT_LE(now + delay, tick - kLimits.TickLeadMs) << "at " << now;
    }
    if (lastCall) {
      EXPECT_NEAR(TMs(*lastCall - kStart).count(), tick - kLimits.LastCallMs, 1e-6) << now;
    }
    EXPECT_GT(now, tick - kPeriod - kLimits.LastCallMs)
        << "at " << now << ": the tick before was still to be read for";
  }
}

}  // namespace
}  // namespace pallador
