/*
 * Keeps one core busy with a linear congruential loop until the --seconds deadline or a stop
 * signal.
 */
#include "bench/perf/load/LoadTools.h"

namespace pallador::perf {

int Spin(const TArgs& Args) {
  StopOnSignals();
  const std::int64_t end =
      MonotonicNs() + static_cast<std::int64_t>(BoundedSeconds(Args) * kSecond);
  std::uint64_t x = 1;
  while (!gStop && MonotonicNs() < end) {
    for (int i = 0; i < 100'000; ++i) x = x * 6364136223846793005ULL + 1442695040888963407ULL;
  }
  // The exit code depends on x, so the arithmetic's result is used.
  return x == 0 ? 1 : 0;
}

}  // namespace pallador::perf
