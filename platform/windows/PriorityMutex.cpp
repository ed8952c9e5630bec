/*
 * On Windows, lock, try_lock and unlock each pass straight through to the held Mutex_, adding
 * nothing.
 */
#include "platform/PriorityMutex.h"

namespace pallador {

TPriorityMutex::TPriorityMutex() = default;
TPriorityMutex::~TPriorityMutex() = default;

void TPriorityMutex::lock() {
  Mutex_.lock();
}

bool TPriorityMutex::try_lock() {
  return Mutex_.try_lock();
}

void TPriorityMutex::unlock() {
  Mutex_.unlock();
}

}  // namespace pallador
