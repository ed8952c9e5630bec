#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>

#include "bench/perf/load/LoadTools.h"

namespace pallador::perf {

// Every universe once per frame period, each on its own phase (a console's
// universes need not leave in one burst), and each level changing at a random
// moment 150-450 ms after its previous change: together the changes fall at
// many points of the bridge's 75 ms period, not at the few that one 44 Hz grid
// would give. Logs "universe value t_ns" (monotonic) of the first datagram that
// carries each new value.
int Console(const TArgs& Args) {
  EnterNetns(Args.Text("netns"));
  const double hz = std::clamp(Args.Number("hz", 44), 1.0, 1000.0);
  const double seconds = BoundedSeconds(Args);
  const auto minChange = static_cast<std::int64_t>(Args.Number("change-min-ms", 150) * 1e6);
  const auto maxChange = static_cast<std::int64_t>(Args.Number("change-max-ms", 450) * 1e6);
  const sockaddr_in to = Address(Args.Required("to"), static_cast<int>(Args.Number("port", kPort)));
  const int fd = BoundSocket(Args.Text("from", "0.0.0.0"), 0);
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  std::mt19937_64 random(static_cast<std::uint64_t>(Args.Number("seed", 6454)));
  std::uniform_int_distribution<std::int64_t> changeAfter(minChange,
                                                          std::max(minChange, maxChange));
  const auto period = static_cast<std::int64_t>(static_cast<double>(kSecond) / hz);
  std::uniform_int_distribution<std::int64_t> phase(0, period - 1);

  struct TUniverse {
    std::uint16_t Number;
    std::uint32_t Value;
    std::int64_t NextFrame;
    std::int64_t NextChange;
    TFrame Frame;
  };
  std::vector<TUniverse> state;
  const std::int64_t start = MonotonicNs();
  for (const std::uint16_t u : Universes(Args.Text("universes", "0-15"))) {
    const std::uint32_t value = 1;
    state.push_back(
        {u, value, start + phase(random), start + changeAfter(random), MakeFrame(u, value)});
  }
  struct TChange {
    std::uint16_t Universe;
    std::uint32_t Value;
    std::int64_t At;
  };
  std::vector<TChange> changes;
  changes.reserve(100'000);

  const std::int64_t end = start + static_cast<std::int64_t>(seconds * kSecond);
  long sent = 0;
  while (!gStop) {
    TUniverse& u = *std::min_element(state.begin(), state.end(), [](const auto& a, const auto& b) {
      return a.NextFrame < b.NextFrame;
    });
    if (u.NextFrame >= end) break;
    SleepUntilNs(u.NextFrame);
    u.NextFrame += period;
    const std::int64_t now = MonotonicNs();
    const bool changed = now >= u.NextChange;
    if (changed) {
      ++u.Value;
      u.Frame = MakeFrame(u.Number, u.Value);
      u.NextChange = now + changeAfter(random);
    }
    if (sendto(fd, u.Frame.data(), u.Frame.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to) > 0) {
      ++sent;
    }
    if (changed && changes.size() < changes.capacity()) {
      changes.push_back({u.Number, u.Value, now});
    }
  }
  close(fd);
  if (const std::string log = Args.Text("log"); !log.empty()) {
    std::ofstream out(log, std::ios::trunc);
    for (const TChange& c : changes) out << c.Universe << ' ' << c.Value << ' ' << c.At << '\n';
  }
  char line[200];
  std::snprintf(line, sizeof line, R"({"sent": %ld, "changes": %zu, "seconds": %.3f})", sent,
                changes.size(), static_cast<double>(MonotonicNs() - start) / kSecond);
  Emit(line);
  return 0;
}

}  // namespace pallador::perf
