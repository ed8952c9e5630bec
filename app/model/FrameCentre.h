#pragma once

// Where a window's frame goes when it opens: centred on the work area (the
// monitor less its taskbars) of the monitor it opens on. Toolkit-free, so
// that every toolkit's windows place themselves by the same rule.

namespace pallador {

// A rectangle in virtual-screen pixels; Right and Bottom lie just outside it.
// Monitors left of or above the primary one have negative coordinates.
struct TScreenRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
};

// The frame of Width x Height (title bar and borders included, at the
// monitor's scale) centred on WorkArea. A frame wider or taller than the work
// area keeps its left or top edge on the work area's, so that its title bar
// stays within reach.
TScreenRect CentredFrame(int Width, int Height, const TScreenRect& WorkArea);

}  // namespace pallador
