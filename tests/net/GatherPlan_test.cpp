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
constexpr TGatherLimits kLimits{15, 32, 3, 2};  // HoldOff, batch, rate window, tick lead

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
                               kLimits.TickLeadMs};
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

// The listener gathers for the first tick of the clock's grid at or after the
// horizon. Wherever in the period it asks, a steady stream always has a sleep,
// never a wait for each datagram; the sleep ends by that tick's lead, and the
// tick is the nearest one whose lead it can still meet.
TEST(GatherHorizon, EveryMomentOfAPeriodSleepsForTheNearestTickItCanStillMeet) {
  constexpr double kPeriod = 75;
  const TGatherWindow window{true, 60, At(0)};
  for (double now = 3; now < 3 * kPeriod; now += 0.125) {
    const double horizon = TMs(GatherHorizon(At(now), kLimits) - kStart).count();
    const double tick = std::ceil(horizon / kPeriod) * kPeriod;  // the grid's first at or after
    const int delay = GatherDelay(window, At(now), At(tick), kLimits);
    EXPECT_GE(delay, 1) << "at " << now;
    EXPECT_LE(now + delay, tick - kLimits.TickLeadMs) << "at " << now;
    EXPECT_GT(now + 1, tick - kPeriod - kLimits.TickLeadMs)
        << "at " << now << ": the tick before was still in reach";
  }
}

}  // namespace
}  // namespace pallador
