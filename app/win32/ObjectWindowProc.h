#pragma once

#include <windows.h>

#include "app/model/Guarded.h"

namespace pallador {

// The window procedure of a window whose object of class T lies in the
// window's GWLP_USERDATA (T::Handle() tells its window): Answer answers the
// window's messages. Before the object is attached, after it has let go, and
// when Answer raised (nothing escapes into the message loop), the default
// procedure answers. Thread: the window's thread.
template <class T>
LRESULT ObjectWindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam,
                         LRESULT (T::*Answer)(UINT, WPARAM, LPARAM)) {
  auto* self = reinterpret_cast<T*>(::GetWindowLongPtrW(Window, GWLP_USERDATA));
  if (self == nullptr || self->Handle() != Window) {
    return ::DefWindowProcW(Window, Message, WParam, LParam);
  }
  LRESULT result = 0;
  bool answered = false;
  Guarded([&] {
    result = (self->*Answer)(Message, WParam, LParam);
    answered = true;
  });
  return answered ? result : ::DefWindowProcW(Window, Message, WParam, LParam);
}

}  // namespace pallador
