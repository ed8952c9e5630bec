#include "platform/ShortSlice.h"

namespace pallador {

// Windows boosts a thread that a wait releases by itself: nothing to ask.
void AskForShortSlice() noexcept {}

}  // namespace pallador
