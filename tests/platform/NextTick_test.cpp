#include "platform/NextTick.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace pallador {
namespace {

using std::chrono::milliseconds;
using TTime = TNextTick::TTime;

TEST(NextTick, CountsOnFromThePublishedTickUntilTheClockFallsSilent) {
  const TTime base = std::chrono::steady_clock::now();
  const milliseconds period(75);
  TNextTick::Publish(base, period);
  struct TCase {
    milliseconds Now;                      // after the published tick
    std::optional<milliseconds> Expected;  // the tick After returns, from base
  } const cases[] = {
      {milliseconds(-30), milliseconds(0)},    // before it: that tick
      {milliseconds(0), milliseconds(0)},      // at it
      {milliseconds(1), milliseconds(75)},     // just after: the next one
      {milliseconds(149), milliseconds(150)},  // a missed publish: counted on
      {milliseconds(150), milliseconds(150)},
      {milliseconds(151), std::nullopt},  // silent for two periods: stopped
  };
  for (const TCase& c : cases) {
    const std::optional<TTime> tick = TNextTick::After(base + c.Now);
    ASSERT_EQ(tick.has_value(), c.Expected.has_value()) << c.Now.count();
    if (tick) {
      EXPECT_EQ(*tick, base + *c.Expected) << c.Now.count();
    }
  }
  TNextTick::Clear();
  EXPECT_FALSE(TNextTick::After(base).has_value());
}

}  // namespace
}  // namespace pallador
