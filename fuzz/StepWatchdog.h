#pragma once

// A watchdog for the sequence targets: a step that runs longer than
// kStepBound (a blocked call, a lock never let go) aborts the run, so that
// libFuzzer keeps the input as a crash. One thread, started once per process;
// the step being run is published through two atomics.

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace pallador::fuzzwatch {

using Clock = std::chrono::steady_clock;
inline constexpr auto kStepBound = std::chrono::seconds(2);

inline std::atomic<std::int64_t> gStepStart{0};  // steady clock ticks; 0 between steps
inline std::atomic<int> gStepOp{-1};
inline std::atomic<bool> gFailing{false};  // a check failed: the crash report is being written
inline struct sigaction gPreviousAbort {};

// Marks the run as failing, then hands on to the handler that was there
// (libFuzzer's, which writes the input): the watchdog must not abort again
// while that report is slow to print.
inline void OnAbort(int Signal, siginfo_t* Info, void* Context) {
  gFailing = true;
  if ((gPreviousAbort.sa_flags & SA_SIGINFO) != 0) {
    gPreviousAbort.sa_sigaction(Signal, Info, Context);
  } else if (gPreviousAbort.sa_handler != SIG_DFL && gPreviousAbort.sa_handler != SIG_IGN) {
    gPreviousAbort.sa_handler(Signal);
  }
  // Otherwise return: abort() then ends the process with the default action.
}

inline void Watch() {
  while (!gFailing) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::int64_t start = gStepStart.load();
    if (start == 0) continue;
    const auto took = Clock::now().time_since_epoch() - Clock::duration(start);
    if (took > kStepBound && !gFailing) {
      std::fprintf(stderr, "step %d blocked for more than %lld ms\n", gStepOp.load(),
                   static_cast<long long>(
                       std::chrono::duration_cast<std::chrono::milliseconds>(kStepBound).count()));
      std::abort();
    }
  }
}

inline void StartWatchdog() {
  struct sigaction action {};
  action.sa_sigaction = OnAbort;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGABRT, &action, &gPreviousAbort);
  std::thread(Watch).detach();
}

// Times one step: from its construction to its destruction.
class TStepTimer {
 public:
  explicit TStepTimer(int Op) {
    gStepOp = Op;
    gStepStart = Clock::now().time_since_epoch().count();
  }
  ~TStepTimer() { gStepStart = 0; }
  TStepTimer(const TStepTimer&) = delete;
  TStepTimer& operator=(const TStepTimer&) = delete;
};

}  // namespace pallador::fuzzwatch
