#include "platform/NextTick.h"

#include <atomic>
#include <cstdint>

namespace pallador {
namespace {

// Nanoseconds of the steady clock; 0: nothing published. The two are written
// one after the other: a reader that meets a new tick with the old period
// (both 75 ms in practice) is off by at most one period's change.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
std::atomic<std::int64_t> NextNs{0};
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
std::atomic<std::int64_t> PeriodNs{0};

TNextTick::TTime At(std::int64_t Ns) {
  return TNextTick::TTime(
      std::chrono::duration_cast<TNextTick::TTime::duration>(std::chrono::nanoseconds(Ns)));
}

}  // namespace

void TNextTick::Publish(TTime Next, std::chrono::milliseconds Period) noexcept {
  PeriodNs.store(std::chrono::nanoseconds(Period).count(), std::memory_order_relaxed);
  const std::int64_t next = std::chrono::nanoseconds(Next.time_since_epoch()).count();
  NextNs.store(next == 0 ? 1 : next, std::memory_order_release);
}

void TNextTick::Clear() noexcept {
  NextNs.store(0, std::memory_order_release);
}

std::optional<TNextTick::TTime> TNextTick::After(TTime Now) noexcept {
  const std::int64_t next = NextNs.load(std::memory_order_acquire);
  const std::int64_t period = PeriodNs.load(std::memory_order_relaxed);
  if (next == 0 || period <= 0) return std::nullopt;
  const std::int64_t now = std::chrono::nanoseconds(Now.time_since_epoch()).count();
  if (now <= next) return At(next);
  const std::int64_t behind = now - next;
  if (behind > 2 * period) return std::nullopt;
  const std::int64_t periods = (behind + period - 1) / period;
  return At(next + periods * period);
}

}  // namespace pallador
