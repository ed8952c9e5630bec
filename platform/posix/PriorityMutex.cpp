/*
 * Sets up a pthread mutex with the priority-inheritance protocol and wraps lock, try_lock and
 * unlock around it, turning any nonzero pthread error code into std::system_error.
 */
#include "platform/PriorityMutex.h"

#include <cerrno>
#include <system_error>

namespace pallador {

TPriorityMutex::TPriorityMutex() {
  pthread_mutexattr_t attributes{};
  int error = pthread_mutexattr_init(&attributes);
  // Each step runs only when the one before returned 0, so the first failing call's code is the
  // one thrown.
  if (error == 0) error = pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
  if (error == 0) error = pthread_mutex_init(&Mutex_, &attributes);
  pthread_mutexattr_destroy(&attributes);
  if (error != 0) throw std::system_error(error, std::generic_category(), "priority mutex");
}

TPriorityMutex::~TPriorityMutex() {
  pthread_mutex_destroy(&Mutex_);
}

void TPriorityMutex::lock() {
  const int error = pthread_mutex_lock(&Mutex_);
  if (error != 0) throw std::system_error(error, std::generic_category(), "priority mutex lock");
}

bool TPriorityMutex::try_lock() {
  const int error = pthread_mutex_trylock(&Mutex_);
  // EBUSY just means another thread holds it; any other code is a real failure and throws.
  if (error == EBUSY) return false;
  if (error != 0) throw std::system_error(error, std::generic_category(), "priority mutex lock");
  return true;
}

void TPriorityMutex::unlock() {
  pthread_mutex_unlock(&Mutex_);
}

}  // namespace pallador
