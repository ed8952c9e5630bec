#pragma once

// TNativePriorityMutex, from the OS folder (posix/ or windows/) on the layer's include path.
#include "PriorityMutexNative.h"

namespace pallador {

// A mutex whose holder runs at the priority of the most urgent thread waiting
// for it. The transmit clock runs at real-time priority where the system grants
// it, and takes locks that the main thread holds for microseconds at a time;
// with a plain mutex, a main thread preempted while it holds one (by the
// listener under a flood) would keep the clock waiting for as long as the
// scheduler leaves it off the CPU. POSIX priority inheritance lifts the holder
// instead. On Windows a plain mutex: its scheduler lifts starved threads itself.
// Meets the standard's Lockable, for std::scoped_lock and std::unique_lock.
// Thread: any; never locked twice by one thread.
class TPriorityMutex {
 public:
  TPriorityMutex();  // throws std::system_error when the system refuses one
  ~TPriorityMutex();
  TPriorityMutex(const TPriorityMutex&) = delete;
  TPriorityMutex& operator=(const TPriorityMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();

 private:
  TNativePriorityMutex Mutex_{};
};

}  // namespace pallador
