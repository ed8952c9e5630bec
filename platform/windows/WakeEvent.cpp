#include "platform/WakeEvent.h"

#include <windows.h>

#include <system_error>

namespace pallador {

// A manual-reset event: it stays signalled until Clear, so any number of
// signals read as one.
TWakeEvent::TWakeEvent() : Handle_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  if (Handle_ == nullptr) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                            "CreateEventW");
  }
}

TWakeEvent::~TWakeEvent() {
  ::CloseHandle(Handle_);
}

void TWakeEvent::Signal() noexcept {
  ::SetEvent(Handle_);
}

void TWakeEvent::Clear() noexcept {
  ::ResetEvent(Handle_);
}

}  // namespace pallador
