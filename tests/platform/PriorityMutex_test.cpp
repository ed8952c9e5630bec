#include "platform/PriorityMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#ifndef _WIN32
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <fstream>
#include <string>
#endif

#include "support/Wait.h"

namespace pallador {
namespace {

using testsupport::WaitUntil;

TEST(PriorityMutex, ExcludesAndTriesWithoutBlocking) {
  TPriorityMutex mutex;
  int counter = 0;
  std::thread other([&] {
    for (int i = 0; i < 10000; ++i) {
      const std::scoped_lock lock(mutex);
      ++counter;
    }
  });
  for (int i = 0; i < 10000; ++i) {
    const std::scoped_lock lock(mutex);
    ++counter;
  }
  other.join();
  EXPECT_EQ(counter, 20000);
  ASSERT_TRUE(mutex.try_lock());
  bool second = true;
  std::thread([&] { second = mutex.try_lock(); }).join();
  EXPECT_FALSE(second);
  mutex.unlock();
}

#ifndef _WIN32
// The kernel's effective priority of a thread of this process: 120 at nice 0,
// lower is more urgent; a holder lifted by a real-time waiter shows the
// waiter's (99 - its real-time priority).
int EffectivePriority(pid_t Tid) {
  std::ifstream sched("/proc/self/task/" + std::to_string(Tid) + "/sched");
  std::string line;
  while (std::getline(sched, line)) {
    if (line.rfind("prio", 0) == 0) return std::stoi(line.substr(line.find(':') + 1));
  }
  return -1;
}

// The clock waits for a lock that a normal thread holds: the holder runs at
// the clock's priority until it lets go, and at its own afterwards.
TEST(PriorityMutex, ARealTimeWaiterLiftsTheHolderUntilItUnlocks) {
  TPriorityMutex mutex;
  std::atomic<pid_t> holderTid{0};
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  std::atomic<bool> unlocked{false};
  std::atomic<bool> waiterReady{false};
  std::atomic<int> realTime{-1};
  std::thread holder([&] {
    holderTid = gettid();
    mutex.lock();
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    mutex.unlock();
    unlocked = true;
    while (release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
  const int before = EffectivePriority(holderTid);
  std::thread waiter([&] {
    sched_param param{};
    param.sched_priority = 10;
    realTime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    waiterReady = true;
    if (realTime == 0) {
      const std::scoped_lock lock(mutex);
    }
  });
  ASSERT_TRUE(WaitUntil([&] { return waiterReady.load(); }));
  const bool lifted =
      realTime == 0 && WaitUntil([&] { return EffectivePriority(holderTid) == 99 - 10; });
  release = true;
  ASSERT_TRUE(WaitUntil([&] { return unlocked.load(); }));
  const int after = EffectivePriority(holderTid);
  release = false;
  holder.join();
  waiter.join();
  if (realTime != 0) GTEST_SKIP() << "this user may not run a thread at real-time priority";
  EXPECT_EQ(before, 120);
  EXPECT_TRUE(lifted);
  EXPECT_EQ(after, 120);
}
#endif

}  // namespace
}  // namespace pallador
