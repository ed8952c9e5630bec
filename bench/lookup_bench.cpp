// What the transmit tick pays when it asks a failed destination name again:
// the lookup starts a worker and returns; the resolver runs on the worker.
// The resolver here fails at once, and no query leaves the machine.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>

#include "net/IdException.h"
#include "net/IdHostLookup.h"

namespace {

using namespace std::chrono_literals;
using pallador::TIdHostLookup;

void BM_StartNameLookup(benchmark::State& State) {
  pallador::SetHostResolver(
      [](const std::string&) -> std::string { throw pallador::EIdSocketError(11001); });
  int name = 0;
  for (auto _ : State) {
    TIdHostLookup lookup("retry-" + std::to_string(name++) + ".invalid", 5s);
    lookup.Start();
    // Its end is not the tick's business: wait for it untimed, so workers never pile up.
    State.PauseTiming();
    while (lookup.Poll() == TIdHostLookup::TState::Pending) std::this_thread::yield();
    State.ResumeTiming();
  }
  pallador::SetHostResolver({});
}
BENCHMARK(BM_StartNameLookup)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
