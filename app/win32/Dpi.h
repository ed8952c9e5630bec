#pragma once

// Pixels per inch for a window: the window's own where the system tells it
// (Windows 10 1607 and later, per-monitor), else the screen's.

#include <windows.h>

namespace pallador {

UINT WindowDpi(HWND Window);
inline int Scale(int Pixels, UINT Dpi) {
  return ::MulDiv(Pixels, static_cast<int>(Dpi), 96);
}

// A control's place in its window's client area at 96 pixels per inch.
struct TBox {
  int Left, Top, Width, Height;
};

// The box at Dpi, as a rectangle in the client area.
RECT ScaledRect(const TBox& Box, UINT Dpi);

// The control moved to the rectangle.
void Place(HWND Control, const RECT& Box);

}  // namespace pallador
