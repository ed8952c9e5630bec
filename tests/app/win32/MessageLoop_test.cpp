#include "app/win32/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/MainThreadQueue.h"

namespace pallador {
namespace {

using namespace std::chrono_literals;

// Dispatches messages (waiting for them, never spinning) until Done holds or the time is up.
template <class TDone>
bool DispatchUntil(TDone Done, std::chrono::milliseconds Timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + Timeout;
  while (!Done()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT);
    if (!DispatchWaitingMessages()) return false;
  }
  return true;
}

// Workers block in Synchronize until the main thread has run their call: the
// message loop must wake for each of them, however their wake-ups coalesce.
TEST(QueueWindow, WorkersCallsRunInTheMessageLoop) {
  const TQueueWindow queue;
  constexpr int kWorkers = 3;
  constexpr int kCallsEach = 200;
  std::atomic<int> ran{0};
  std::atomic<int> finished{0};
  const DWORD mainThread = ::GetCurrentThreadId();
  std::atomic<bool> allOnMain{true};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&] {
      for (int i = 0; i < kCallsEach; ++i) {
        MainThread().Synchronize([&] {
          if (::GetCurrentThreadId() != mainThread) allOnMain = false;
          ++ran;
        });
      }
      ++finished;
    });
  }
  const bool done = DispatchUntil([&] { return finished.load() == kWorkers; });
  if (!done) {
    // Release the workers before joining them, so that a failure ends.
    MainThread().WaitFor([&] { return finished.load() == kWorkers; });
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(ran.load(), kWorkers * kCallsEach);
  EXPECT_TRUE(allOnMain.load());
}

}  // namespace
}  // namespace pallador
