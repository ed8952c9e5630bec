#pragma once

// The shape of the program's own window classes. A class is registered with
// TBaseWindow<T>::WindowProc as its procedure, and MakeWindow hands the object
// to CreateWindowExW as its creation parameter: the procedure attaches the
// object at WM_NCCREATE (the window's GWLP_USERDATA) and sets its Handle()
// there, so the object answers every message from WM_NCCREATE to
// WM_NCDESTROY in T::HandleMessage(UINT, WPARAM, LPARAM). The object owns its
// window: the window goes with it at the latest.
// Thread: the window's thread.

#include <windows.h>

#include "app/model/Guarded.h"
#include "app/win32/LastError.h"
#include "app/win32/UniqueHandle.h"

namespace pallador {

template <class TDerived>
class TBaseWindow {
 public:
  // The window, from its WM_NCCREATE until its WM_NCDESTROY; null before and after.
  HWND Handle() const { return Window_.Get(); }

  // The procedure the class registers. Messages before WM_NCCREATE, and those
  // HandleMessage raised on (nothing escapes into the message loop), get the
  // default procedure.
  static LRESULT CALLBACK WindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam);

  TBaseWindow(const TBaseWindow&) = delete;
  TBaseWindow& operator=(const TBaseWindow&) = delete;

 protected:
  TBaseWindow() = default;
  // A window still open goes without reaching the object, whose derived part
  // is gone by now: a class that must see its window's last messages calls
  // Destroy() in its own destructor.
  ~TBaseWindow() {
    if (Handle() != nullptr) ::SetWindowLongPtrW(Handle(), GWLP_USERDATA, 0);
    Window_.Reset();
  }

  // Creates the window of Class (registered with WindowProc) at Frame, with
  // this object attached; throws std::system_error naming What.
  void MakeWindow(DWORD ExStyle, const wchar_t* Class, const wchar_t* Title, DWORD Style,
                  const RECT& Frame, HWND Parent, const char* What) {
    HWND window = ::CreateWindowExW(ExStyle, Class, Title, Style, Frame.left, Frame.top,
                                    Frame.right - Frame.left, Frame.bottom - Frame.top, Parent,
                                    nullptr, ::GetModuleHandleW(nullptr), this);
    if (window == nullptr) ThrowLastError(What);
  }

  // Destroys the window now, while the object answers its last messages.
  void Destroy() {
    if (Handle() != nullptr) ::DestroyWindow(Handle());
  }

 private:
  TUniqueWindow Window_;
};

template <class TDerived>
LRESULT CALLBACK TBaseWindow<TDerived>::WindowProc(HWND Window, UINT Message, WPARAM WParam,
                                                   LPARAM LParam) {
  TBaseWindow* self = nullptr;
  if (Message == WM_NCCREATE) {
    // MakeWindow passed the base's address: the derived object may start elsewhere.
    self = static_cast<TBaseWindow*>(reinterpret_cast<CREATESTRUCTW*>(LParam)->lpCreateParams);
    if (self != nullptr) {
      ::SetWindowLongPtrW(Window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
      self->Window_.Reset(Window);
    }
  } else {
    self = reinterpret_cast<TBaseWindow*>(::GetWindowLongPtrW(Window, GWLP_USERDATA));
  }
  if (self == nullptr || self->Handle() != Window) {
    return ::DefWindowProcW(Window, Message, WParam, LParam);
  }
  LRESULT result = 0;
  bool answered = false;
  Guarded([&] {
    result = static_cast<TDerived*>(self)->HandleMessage(Message, WParam, LParam);
    answered = true;
  });
  if (!answered) result = ::DefWindowProcW(Window, Message, WParam, LParam);
  if (Message == WM_NCDESTROY) {
    // The system has destroyed the window: nothing is left to free.
    ::SetWindowLongPtrW(Window, GWLP_USERDATA, 0);
    self->Window_.Release();
  }
  return result;
}

}  // namespace pallador
