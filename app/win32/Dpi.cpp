/*
 * Finds a window's DPI and turns design boxes into pixel rectangles at that DPI for placing
 * controls.
 */
#include "app/win32/Dpi.h"

#include "app/win32/UniqueHandle.h"

namespace pallador {

UINT WindowDpi(HWND Window) {
  using TGetDpiForWindow = UINT(WINAPI*)(HWND);
  // Looked up once per process; it stays null where user32 lacks the export.
  static const auto getDpiForWindow = reinterpret_cast<TGetDpiForWindow>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (getDpiForWindow != nullptr && Window != nullptr) {
    // A zero answer falls through to the screen's value.
    if (const UINT dpi = getDpiForWindow(Window); dpi != 0) return dpi;
  }
  const TWindowDc screen(nullptr);
  const int dpi = ::GetDeviceCaps(screen.Get(), LOGPIXELSY);
  // Falls back to 96 when the screen reports no positive value.
  return dpi > 0 ? static_cast<UINT>(dpi) : 96U;
}

RECT ScaledRect(const TBox& Box, UINT Dpi) {
  // The far edges are scaled from Left+Width and Top+Height, so the size is the difference of two
  // scaled values.
  return RECT{Scale(Box.Left, Dpi), Scale(Box.Top, Dpi), Scale(Box.Left + Box.Width, Dpi),
              Scale(Box.Top + Box.Height, Dpi)};
}

void Place(HWND Control, const RECT& Box) {
  ::MoveWindow(Control, Box.left, Box.top, Box.right - Box.left, Box.bottom - Box.top, TRUE);
}

}  // namespace pallador
