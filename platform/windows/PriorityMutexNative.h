#pragma once

#include <mutex>

namespace pallador {

// What TPriorityMutex holds on Windows: a plain mutex, since the scheduler
// lifts starved threads itself.
using TNativePriorityMutex = std::mutex;

}  // namespace pallador
