#pragma once

// Where a window opens: centred on the work area of its owner's monitor, or
// at the start of the one under the mouse. Thread: main thread.

#include <windows.h>

namespace pallador {

// The work area (the monitor less its taskbars) of the monitor a window opens
// on: its owner's when it has one, else the one under the mouse, else the
// primary one.
RECT OpeningWorkArea(HWND Owner);

// The window rectangle, frame included at Dpi, for a client area of Width x
// Height (already at Dpi) centred on WorkArea.
RECT CentredWindowRect(const RECT& WorkArea, int Width, int Height, UINT Dpi, DWORD Style,
                       DWORD ExStyle);

}  // namespace pallador
