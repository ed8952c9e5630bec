#pragma once

// The Garnet look in GDI: near-black surfaces, garnet buttons and headings,
// black lists and fields with grey-green text. What the Qt build's theme
// draws, for the Win32 windows' custom and owner drawing.
// Thread: main thread (the brushes and fonts are shared, made on first use).

// The common controls' header needs the types of windows.h first.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <string>

#include "app/model/Palette.h"
#include "app/win32/UniqueHandle.h"

namespace pallador::garnet {

// A colour of the window model's palette as GDI's: the Win32 windows convert them here only.
constexpr COLORREF ToColorRef(TRgb Colour) {
  return RGB(Colour.R, Colour.G, Colour.B);
}

// Solid brushes of the colours above, made once and kept for the process.
HBRUSH SurfaceBrush();
HBRUSH ListBrush();
HBRUSH DisabledFieldBrush();

// The dialog font, "MS Sans Serif" 8 pt, at Dpi (a fallback of the same size
// when the system has no such font).
TUniqueFont MakeDialogFont(UINT Dpi, bool Bold);

// An owner-drawn button: garnet gradient, rounded border, centred caption
// (with the OK glyph before it when Glyph), pressed, focused, default and
// disabled states.
struct TButtonLook {
  HFONT Font = nullptr;
  bool Glyph = false;
  bool Default = false;  // the button Enter presses: a brighter border
};
void DrawButton(const DRAWITEMSTRUCT& Item, const TButtonLook& Look);

// The 16 x 16 OK glyph (scaled to Size): a white tick on a green disc, over Background.
void DrawOkGlyph(HDC Dc, int Left, int Top, int Size, COLORREF Background);

// The list's check boxes as its state images: image 0 the empty box, 1 the ticked one.
TUniqueImageList MakeCheckBoxImages(int Size);

// One column heading, its text centred or (Left) left-aligned; with an empty
// Text the heading's empty rest beyond the last column.
void DrawHeading(HDC Dc, const RECT& Cell, const std::wstring& Text, HFONT Font, bool Left);

// A one-pixel frame in Colour around Box (inside it).
void DrawFrame(HDC Dc, const RECT& Box, COLORREF Colour);

}  // namespace pallador::garnet
