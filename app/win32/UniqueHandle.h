#pragma once

// Move-only owners of the window system's handles: each frees its handle when
// it goes or takes another, so a view holds its windows, fonts, brushes and
// image lists without a matching free call of its own.
// Thread: the thread that made the handle (windows and GDI objects belong to it).

// The common controls' header needs the types of windows.h first.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <utility>

namespace pallador {

// Owns one THandle, freed by TFree (a callable taking the handle); null owns nothing.
template <class THandle, class TFree>
class TUniqueHandle {
 public:
  TUniqueHandle() = default;
  explicit TUniqueHandle(THandle Handle) : Handle_(Handle) {}
  ~TUniqueHandle() { Reset(); }
  TUniqueHandle(TUniqueHandle&& Other) noexcept : Handle_(Other.Release()) {}
  TUniqueHandle& operator=(TUniqueHandle&& Other) noexcept {
    Reset(Other.Release());
    return *this;
  }
  TUniqueHandle(const TUniqueHandle&) = delete;
  TUniqueHandle& operator=(const TUniqueHandle&) = delete;

  THandle Get() const { return Handle_; }
  explicit operator bool() const { return Handle_ != nullptr; }
  // Lets go without freeing: the caller (or the system) frees it now.
  THandle Release() { return std::exchange(Handle_, nullptr); }
  // Frees the handle held, then holds Handle. The old one is freed after the
  // swap, so a free that reaches back into the owner sees the new handle.
  void Reset(THandle Handle = nullptr) {
    const THandle old = std::exchange(Handle_, Handle);
    if (old != nullptr && old != Handle) TFree{}(old);
  }

 private:
  THandle Handle_ = nullptr;
};

struct TDestroyWindow {
  void operator()(HWND Window) const { ::DestroyWindow(Window); }
};
struct TDeleteGdiObject {
  void operator()(HGDIOBJ Object) const { ::DeleteObject(Object); }
};
struct TDeleteDc {
  void operator()(HDC Dc) const { ::DeleteDC(Dc); }
};
struct TDestroyImageList {
  void operator()(HIMAGELIST List) const { ImageList_Destroy(List); }
};

using TUniqueWindow = TUniqueHandle<HWND, TDestroyWindow>;
// A pen, brush, font, bitmap or region: all freed by DeleteObject.
template <class THandle>
using TUniqueGdiObject = TUniqueHandle<THandle, TDeleteGdiObject>;
using TUniqueFont = TUniqueGdiObject<HFONT>;
using TUniqueBrush = TUniqueGdiObject<HBRUSH>;
using TUniquePen = TUniqueGdiObject<HPEN>;
using TUniqueBitmap = TUniqueGdiObject<HBITMAP>;
using TUniqueRegion = TUniqueGdiObject<HRGN>;
// A memory device context (CreateCompatibleDC).
using TUniqueMemoryDc = TUniqueHandle<HDC, TDeleteDc>;
using TUniqueImageList = TUniqueHandle<HIMAGELIST, TDestroyImageList>;

// A window's device context from GetDC, given back to the window when it goes.
class TWindowDc {
 public:
  explicit TWindowDc(HWND Window) : Window_(Window), Dc_(::GetDC(Window)) {}
  ~TWindowDc() {
    if (Dc_ != nullptr) ::ReleaseDC(Window_, Dc_);
  }
  TWindowDc(const TWindowDc&) = delete;
  TWindowDc& operator=(const TWindowDc&) = delete;
  HDC Get() const { return Dc_; }

 private:
  HWND Window_;
  HDC Dc_;
};

}  // namespace pallador
