#pragma once

// The window system's failures as exceptions.

namespace pallador {

// Throws std::system_error carrying the calling thread's GetLastError code,
// with What naming the call that failed.
[[noreturn]] void ThrowLastError(const char* What);

}  // namespace pallador
