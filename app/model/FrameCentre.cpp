#include "app/model/FrameCentre.h"

#include <algorithm>

namespace pallador {

TScreenRect CentredFrame(int Width, int Height, const TScreenRect& WorkArea) {
  // From the work area's own edge: halving the sum of two coordinates rounds
  // towards zero, a pixel apart on either side of the origin.
  const int left = WorkArea.Left + std::max(0, (WorkArea.Right - WorkArea.Left - Width) / 2);
  const int top = WorkArea.Top + std::max(0, (WorkArea.Bottom - WorkArea.Top - Height) / 2);
  return TScreenRect{left, top, left + Width, top + Height};
}

}  // namespace pallador
