/*
 * Finds the work area a window opens on, and the frame rectangle that centres a client area there.
 * The frame comes from the client size grown by the window's frame at the given scale, and
 * CentredFrame does the centring.
 */
#include "app/win32/Placement.h"

#include "app/model/FrameCentre.h"

namespace pallador {

RECT OpeningWorkArea(HWND Owner) {
  HMONITOR monitor = nullptr;
  if (Owner != nullptr) {
    monitor = ::MonitorFromWindow(Owner, MONITOR_DEFAULTTONEAREST);
  } else {
    POINT mouse{};
    // If the cursor position cannot be read, the monitor holding the screen point (0,0) is used,
    // which is the primary one.
    monitor = ::GetCursorPos(&mouse) != FALSE
                  ? ::MonitorFromPoint(mouse, MONITOR_DEFAULTTOPRIMARY)
                  : ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  }
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (monitor != nullptr && ::GetMonitorInfoW(monitor, &info) != FALSE) return info.rcWork;
  // The whole primary screen is the fallback if the monitor gives no information; SPI_GETWORKAREA
  // then narrows it to the work area, and if that also fails the screen size is returned.
  RECT work{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  return work;
}

RECT CentredWindowRect(const RECT& WorkArea, int Width, int Height, UINT Dpi, DWORD Style,
                       DWORD ExStyle) {
  // The frame at the window's own scale where the system can tell it (Windows
  // 10 1607 and later); the system's scale otherwise.
  using TAdjustForDpi = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  // The lookup runs once per process and gives null where user32 lacks the function; the
  // scale-blind AdjustWindowRectEx below then takes over.
  static const auto adjustForDpi = reinterpret_cast<TAdjustForDpi>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
  RECT frame{0, 0, Width, Height};
  if (adjustForDpi == nullptr || adjustForDpi(&frame, Style, FALSE, ExStyle, Dpi) == FALSE) {
    ::AdjustWindowRectEx(&frame, Style, FALSE, ExStyle);
  }
  const TScreenRect placed =
      CentredFrame(frame.right - frame.left, frame.bottom - frame.top,
                   TScreenRect{WorkArea.left, WorkArea.top, WorkArea.right, WorkArea.bottom});
  return RECT{placed.Left, placed.Top, placed.Right, placed.Bottom};
}

}  // namespace pallador
