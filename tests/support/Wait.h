#pragma once

// Waiting for a condition with a deadline, for tests whose code under test runs
// on other threads or in other processes. Tests that must also run the
// main-thread queue while they wait use PumpUntil (support/MainThreadPump.h).

#include <chrono>
#include <thread>

namespace pallador::testsupport {

// Polls Condition until it holds or Timeout passes; returns the last result.
template <class TCondition>
bool WaitUntil(TCondition Condition, std::chrono::milliseconds Timeout = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + Timeout;
  while (!Condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return Condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace pallador::testsupport
