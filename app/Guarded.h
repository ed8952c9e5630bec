#pragma once

namespace pallador {

// Qt slots and the queue's bridge end here: nothing escapes into the event
// loop (Qt cannot unwind through it), and nothing is shown or logged.
template <class F>
void Guarded(F&& Call) noexcept {
  try {
    Call();
  } catch (...) {
  }
}

}  // namespace pallador
