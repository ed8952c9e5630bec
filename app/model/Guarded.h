#pragma once

namespace pallador {

// Qt slots, the queue's bridge and the timer's callbacks end here: nothing
// escapes into the event loop (Qt cannot unwind through it) or the timer
// thread, and nothing is shown or logged.
template <class F>
void Guarded(F&& Call) noexcept {
  try {
    Call();
  } catch (...) {
  }
}

}  // namespace pallador
