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

TEST(GatherDelay, SleepsOnlyOnASeenRateAndNeverPastTheTicksLead) {
  struct TCase {
    const char* What;
    TGatherWindow Window;
    double NowMs;
    std::optional<double> TickMs;
    int HoldOffMs;
    int Expected;
  } const cases[] = {
      // One datagram a millisecond: two batches take 64 ms.
      {"gathering switched off", {true, 10, At(0)}, 10, 80, 0, 0},
      {"quiet: no window", {false, 10, At(0)}, 10, 80, 15, 0},
      {"one datagram is no rate", {true, 1, At(0)}, 10, 80, 15, 0},
      {"a flood just begun is not yet a rate", {true, 50, At(0)}, 2.9, 80, 15, 0},
      {"no clock: HoldOff at most", {true, 10, At(0)}, 10, std::nullopt, 15, 15},
      {"no clock, fast stream: two batches' time", {true, 320, At(0)}, 10, std::nullopt, 15, 2},
      {"clock: until its lead", {true, 10, At(0)}, 10, 40.5, 15, 28},
      {"clock far away: two batches' time", {true, 10, At(0)}, 10, 200, 15, 64},
      {"clock: rounded down to the lead", {true, 10, At(0)}, 10, 12.99, 15, 0},
      {"inside the lead: each datagram as it comes", {true, 10, At(0)}, 10, 11.5, 15, 0},
      {"tick passed, none published since", {true, 10, At(0)}, 10, 9, 15, 0},
      {"slow stream, clock: the tick bounds it", {true, 2, At(0)}, 46, 121, 15, 73},
  };
  for (const TCase& c : cases) {
    const std::optional<TGatherTime> tick =
        c.TickMs ? std::optional<TGatherTime>(At(*c.TickMs)) : std::nullopt;
    const TGatherLimits limits{c.HoldOffMs, kLimits.BatchSize, kLimits.RateWindowMs,
                               kLimits.TickLeadMs, kLimits.LastCallMs};
    EXPECT_EQ(GatherDelay(c.Window, At(c.NowMs), tick, limits), c.Expected) << c.What;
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

TEST(LastCallAt, ReadsOnceMoreJustBeforeTheTickOnlyInsideItsLead) {
  struct TCase {
    const char* What;
    TGatherWindow Window;
    double NowMs;
    std::optional<double> TickMs;
    std::optional<double> Expected;
  } const cases[] = {
      {"a sleep still fits: none", {true, 10, At(0)}, 10, 13.0, std::nullopt},
      {"inside the lead: the last call", {true, 10, At(0)}, 10, 11.5, 11.0},
      {"less than a millisecond of sleep left", {true, 10, At(0)}, 10, 12.5, 12.0},
      {"the last call is now: at once", {true, 10, At(0)}, 10, 10.5, 10.0},
      {"the last call has passed", {true, 10, At(0)}, 10, 10.25, std::nullopt},
      {"tick passed", {true, 10, At(0)}, 10, 9, std::nullopt},
      {"no clock", {true, 10, At(0)}, 10, std::nullopt, std::nullopt},
      {"quiet: no window", {false, 10, At(0)}, 10, 11.5, std::nullopt},
      {"one datagram is no rate", {true, 1, At(0)}, 10, 11.5, std::nullopt},
      {"a flood just begun is not yet a rate", {true, 50, At(0)}, 2.9, 4, std::nullopt},
  };
  for (const TCase& c : cases) {
    const std::optional<TGatherTime> tick =
        c.TickMs ? std::optional<TGatherTime>(At(*c.TickMs)) : std::nullopt;
    const std::optional<TGatherTime> at = LastCallAt(c.Window, At(c.NowMs), tick, kLimits);
    ASSERT_EQ(at.has_value(), c.Expected.has_value()) << c.What;
    if (at) {
      EXPECT_NEAR(TMs(*at - kStart).count(), *c.Expected, 1e-6) << c.What;
    }
  }
  const TGatherLimits off{0, kLimits.BatchSize, kLimits.RateWindowMs, kLimits.TickLeadMs,
                          kLimits.LastCallMs};
  EXPECT_FALSE(LastCallAt({true, 10, At(0)}, At(10), At(11.5), off)) << "gathering switched off";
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
