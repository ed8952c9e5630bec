#include "platform/TickDue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace pallador {
namespace {

using namespace std::chrono_literals;
using TTime = TTickDue::TTime;

// Each test uses ticks of its own, far from the others', so that nothing one
// leaves outstanding can hold another; the bases rise in the order the tests
// run, since a tick that has begun takes no levels for it or before it.
TTime Base(int Test) {
  return TTime(std::chrono::hours(1000 * Test));
}

TEST(TickDue, ATickWaitsOnlyForLevelsDueForItOrEarlier) {
  const TTime tick = Base(1);
  const TTime past = TTime(std::chrono::nanoseconds(1));  // a limit long passed: no waiting
  ASSERT_TRUE(TTickDue::Begin(tick));
  ASSERT_TRUE(TTickDue::Begin(tick));         // two listeners, one tick
  ASSERT_TRUE(TTickDue::Begin(tick + 75ms));  // due for the next tick
  EXPECT_EQ(TTickDue::Outstanding(tick), 2);
  EXPECT_FALSE(TTickDue::WaitFor(tick, past));  // the limit ends the wait
  TTickDue::End(tick);
  EXPECT_FALSE(TTickDue::WaitFor(tick, past));
  TTickDue::End(tick);
  EXPECT_TRUE(TTickDue::WaitFor(tick, past));  // the next tick's levels do not hold it
  EXPECT_EQ(TTickDue::Outstanding(tick + 75ms), 1);
  // A tick that runs after a missed one waits for that one's levels too.
  EXPECT_FALSE(TTickDue::WaitFor(tick + 150ms, past));
  TTickDue::End(tick + 75ms);
  EXPECT_EQ(TTickDue::Outstanding(tick + 150ms), 0);
}

TEST(TickDue, TheLastLevelsHandledReleaseAWaitingTick) {
  const TTime tick = Base(2);
  ASSERT_TRUE(TTickDue::Begin(tick));
  std::thread handler([&] { TTickDue::End(tick); });
  // The limit only bounds a broken End: the wait ends when the levels are handled.
  EXPECT_TRUE(TTickDue::WaitFor(tick, std::chrono::steady_clock::now() + 60s));
  handler.join();
}

TEST(TickDue, TicksBeyondTheTableAreNotTrackedAndHoldNothing) {
  const TTime tick = Base(3);
  int tracked = 0;
  for (int i = 0; i < 40; ++i) tracked += TTickDue::Begin(tick + i * 75ms) ? 1 : 0;
  EXPECT_GT(tracked, 0);
  EXPECT_LT(tracked, 40);
  EXPECT_EQ(TTickDue::Outstanding(tick + 40 * 75ms), tracked);
  for (int i = 0; i < 40; ++i) TTickDue::End(tick + i * 75ms);  // ends of untracked ones do nothing
  EXPECT_EQ(TTickDue::Outstanding(tick + 40 * 75ms), 0);
  EXPECT_TRUE(TTickDue::Begin(tick));  // every place free again
  TTickDue::End(tick);
}

// A level that comes once its tick has begun goes with the next one: nothing
// is due for a tick that has begun, or for any before it.
TEST(TickDue, NothingIsDueForATickThatHasBegun) {
  const TTime tick = Base(4);
  const TTime past = TTime(std::chrono::nanoseconds(1));
  EXPECT_TRUE(TTickDue::WaitFor(tick, past));
  EXPECT_FALSE(TTickDue::Begin(tick));
  EXPECT_FALSE(TTickDue::Begin(tick - 75ms));
  EXPECT_EQ(TTickDue::Outstanding(tick), 0);
  ASSERT_TRUE(TTickDue::Begin(tick + 75ms));
  TTickDue::End(tick + 75ms);
}

}  // namespace
}  // namespace pallador
