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

namespace pallador::garnet {

inline constexpr COLORREF kSurface = RGB(0x1a, 0x11, 0x13);  // window and dialog background
inline constexpr COLORREF kText = RGB(139, 153, 137);        // lists, fields and labels
inline constexpr COLORREF kListBackground = RGB(0, 0, 0);
inline constexpr COLORREF kGrid = RGB(0x4a, 0x2a, 0x30);
inline constexpr COLORREF kFrame = RGB(0x7a, 0x24, 0x34);       // list and field borders
inline constexpr COLORREF kFocusFrame = RGB(0xd0, 0x50, 0x6a);  // a field with the focus
inline constexpr COLORREF kSelection = RGB(0x7a, 0x1f, 0x2e);
inline constexpr COLORREF kSelectionText = RGB(0xf3, 0xe3, 0xe5);
inline constexpr COLORREF kDisabledText = RGB(0x5e, 0x6a, 0x5d);
inline constexpr COLORREF kDisabledField = RGB(0x0b, 0x0b, 0x0b);

// Solid brushes of the colours above, made once and kept for the process.
HBRUSH SurfaceBrush();
HBRUSH ListBrush();
HBRUSH DisabledFieldBrush();

// The dialog font, "MS Sans Serif" 8 pt, at Dpi (a fallback of the same size
// when the system has no such font); the caller deletes it.
HFONT MakeDialogFont(UINT Dpi, bool Bold);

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
HIMAGELIST MakeCheckBoxImages(int Size);

// One column heading, its text centred or (Left) left-aligned; with an empty
// Text the heading's empty rest beyond the last column.
void DrawHeading(HDC Dc, const RECT& Cell, const std::wstring& Text, HFONT Font, bool Left);

// A one-pixel frame in Colour around Box (inside it).
void DrawFrame(HDC Dc, const RECT& Box, COLORREF Colour);

}  // namespace pallador::garnet
