#pragma once

// Pixels per inch for a window: the window's own where the system tells it
// (Windows 10 1607 and later, per-monitor), else the screen's.

#include <windows.h>

#include "app/model/WindowForm.h"

namespace pallador {

UINT WindowDpi(HWND Window);
inline int Scale(int Pixels, UINT Dpi) {
  return ::MulDiv(Pixels, static_cast<int>(Dpi), 96);
}

// A box of the window model's form at Dpi, as a rectangle in the client area:
// the Win32 windows scale the form here only.
RECT ScaledRect(const TBox& Box, UINT Dpi);

// The control moved to the rectangle.
void Place(HWND Control, const RECT& Box);

}  // namespace pallador
