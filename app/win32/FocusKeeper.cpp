#include "app/win32/FocusKeeper.h"

namespace pallador {
namespace {

bool CanTakeFocus(HWND Window, HWND Control) {
  return Control != nullptr && ::IsChild(Window, Control) != FALSE &&
         ::IsWindowVisible(Control) != FALSE && ::IsWindowEnabled(Control) != FALSE;
}

// The first control in creation order that Tab stops at (a null control
// does not start GetNextDlgTabItem's search on every Windows).
HWND FirstTabStop(HWND Window) {
  for (HWND child = ::GetWindow(Window, GW_CHILD); child != nullptr;
       child = ::GetWindow(child, GW_HWNDNEXT)) {
    const auto style = static_cast<DWORD>(::GetWindowLongPtrW(child, GWL_STYLE));
    if ((style & WS_TABSTOP) != 0 && CanTakeFocus(Window, child)) return child;
  }
  return nullptr;
}

}  // namespace

bool TFocusKeeper::HandleMessage(HWND Window, UINT Message, WPARAM WParam) {
  switch (Message) {
    case WM_ACTIVATE:
      // Sent while the focus is still where the user left it.
      if (LOWORD(WParam) == WA_INACTIVE) {
        Remember(Window);
        return false;
      }
      // Minimised windows keep no focus; the default procedure would put it on the frame.
      return HIWORD(WParam) == 0 && Restore(Window);
    case WM_SETFOCUS:
      // The frame itself got the focus (the owner enabled again, a click on the title bar).
      return Restore(Window);
    default:
      return false;
  }
}

void TFocusKeeper::Remember(HWND Window) {
  Remember(Window, ::GetFocus());
}

void TFocusKeeper::Remember(HWND Window, HWND Control) {
  if (Control != nullptr && ::IsChild(Window, Control) != FALSE) Control_ = Control;
}

bool TFocusKeeper::Restore(HWND Window) {
  HWND control = CanTakeFocus(Window, Control_) ? Control_ : FirstTabStop(Window);
  if (control == nullptr) return false;
  Control_ = control;
  if (::GetFocus() != control) ::SetFocus(control);
  return true;
}

}  // namespace pallador
