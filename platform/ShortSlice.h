#pragma once

namespace pallador {

// The calling thread asks to run soon after it wakes, without real-time
// rights: on Linux 6.12 and later a normal thread with a short time slice gets
// an early virtual deadline, so when it wakes it preempts a busy thread at
// once instead of after that thread's slice. Its share of the CPU stays the
// same. A system that knows no such request ignores it. Thread: any, for itself.
void AskForShortSlice() noexcept;

}  // namespace pallador
