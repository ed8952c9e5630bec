/*
 * Turns the thread's last Win32 error into a thrown std::system_error.
 */
#include "app/win32/LastError.h"

#include <windows.h>

#include <system_error>

namespace pallador {

void ThrowLastError(const char* What) {
  throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), What);
}

}  // namespace pallador
