#pragma once

#include <pthread.h>

namespace pallador {

// What TPriorityMutex holds on POSIX systems: a mutex with priority
// inheritance, set up in posix/PriorityMutex.cpp.
using TNativePriorityMutex = pthread_mutex_t;

}  // namespace pallador
