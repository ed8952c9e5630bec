/*
 * Draws the Garnet look with plain GDI. Solid areas are filled by ExtTextOutW with ETO_OPAQUE and
 * no text, gradients one pixel row at a time, and smooth shapes are drawn four times larger in a
 * memory bitmap and shrunk with HALFTONE stretching. The three shared brushes live in
 * function-local statics made on first call. DrawButton, MakeCheckBoxImages and DrawHeading build
 * on these helpers, and each selects its pens, fonts and bitmaps out of the device context again
 * before their wrappers delete them.
 */
#include "app/win32/GarnetDraw.h"

#include <array>
#include <cmath>
#include <functional>

namespace pallador::garnet {
namespace {

// Shapes are drawn this many times larger and shrunk with averaging: GDI has
// no anti-aliasing of its own.
constexpr int kSmoothScale = 4;

HBRUSH SolidBrush(COLORREF Colour) {
  return ::CreateSolidBrush(Colour);
}

// Interpolates each channel linearly. For example, a channel going from 200 to 100 at Step 3 of 4
// gives 200 + (-100 * 3) / 4 = 125. Step equal to Steps gives To exactly, and Steps of zero or
// less counts as 1, so there is no division by zero.
COLORREF Blend(COLORREF From, COLORREF To, int Step, int Steps) {
  const auto mix = [&](BYTE A, BYTE B) {
    return static_cast<BYTE>(A + (static_cast<int>(B) - A) * Step / (Steps > 0 ? Steps : 1));
  };
  return RGB(mix(GetRValue(From), GetRValue(To)), mix(GetGValue(From), GetGValue(To)),
             mix(GetBValue(From), GetBValue(To)));
}

// ETO_OPAQUE with no text paints Box in the background colour without needing a brush; the DC's
// previous background colour is put back.
void FillSolid(HDC Dc, const RECT& Box, COLORREF Colour) {
  const COLORREF old = ::SetBkColor(Dc, Colour);
  ::ExtTextOutW(Dc, 0, 0, ETO_OPAQUE, &Box, nullptr, 0, nullptr);
  ::SetBkColor(Dc, old);
}

// The step is y over height - 1, so the first row is exactly Top and the last exactly Bottom. With
// a height of 3 the rows are Top, the midpoint and Bottom; a height of 1 gives Top only, and a
// height of zero or less draws nothing.
void FillVertical(HDC Dc, const RECT& Box, COLORREF Top, COLORREF Bottom) {
  const int height = Box.bottom - Box.top;
  for (int y = 0; y < height; ++y) {
    const RECT line{Box.left, Box.top + y, Box.right, Box.top + y + 1};
    FillSolid(Dc, line, Blend(Top, Bottom, y, height - 1));
  }
}

// Draws Shape (given the scaled size) at kSmoothScale over Background, then
// shrinks it into Dc at Left, Top.
void DrawSmooth(HDC Dc, int Left, int Top, int Size, COLORREF Background,
                const std::function<void(HDC, int)>& Shape) {
  // At Size 16 the working bitmap is 64 x 64.
  const int big = Size * kSmoothScale;
  // Declared first: the bitmap is deleted after the context that held it.
  const TUniqueBitmap bitmap(::CreateCompatibleBitmap(Dc, big, big));
  const TUniqueMemoryDc memory(::CreateCompatibleDC(Dc));
  // The old bitmap is kept so that the bitmap is no longer selected when its wrapper deletes it.
  HGDIOBJ oldBitmap = ::SelectObject(memory.Get(), bitmap.Get());
  // The shrink averages edge pixels with this fill, so Background should match what lies under the
  // destination or the shape gets a fringe.
  FillSolid(memory.Get(), RECT{0, 0, big, big}, Background);
  Shape(memory.Get(), big);
  // HALFTONE averages each block of source pixels; under that mode GDI expects the brush origin to
  // be set, and the previous mode is restored afterwards.
  const int oldMode = ::SetStretchBltMode(Dc, HALFTONE);
  ::SetBrushOrgEx(Dc, 0, 0, nullptr);
  ::StretchBlt(Dc, Left, Top, Size, Size, memory.Get(), 0, 0, big, big, SRCCOPY);
  ::SetStretchBltMode(Dc, oldMode);
  ::SelectObject(memory.Get(), oldBitmap);
}

// A polyline of round-capped width Width (in the scaled drawing's pixels).
void Stroke(HDC Dc, const POINT* Points, int Count, int Width, COLORREF Colour) {
  LOGBRUSH brush{BS_SOLID, Colour, 0};
  // Solid, with round caps and joins: the zero values of a geometric pen's styles.
  static_assert(PS_SOLID == 0 && PS_ENDCAP_ROUND == 0 && PS_JOIN_ROUND == 0);
  // Width is in the enlarged drawing's pixels, so a width of 8 comes out about 2 pixels wide after
  // the fourfold shrink.
  const TUniquePen pen(::ExtCreatePen(PS_GEOMETRIC, static_cast<DWORD>(Width), &brush, 0, nullptr));
  HGDIOBJ old = ::SelectObject(Dc, pen.Get());
  ::Polyline(Dc, Points, Count);
  ::SelectObject(Dc, old);
}

// Rounds to the nearest pixel: 4.2 / 16 of 64 is 16.8, which gives 17.
int Scaled(double Fraction, int Size) {
  return static_cast<int>(std::lround(Fraction * Size));
}

}  // namespace

// The brush is made on the first call and is not deleted here; callers share it and must not
// delete it.
HBRUSH SurfaceBrush() {
  static HBRUSH brush = SolidBrush(ToColorRef(kSurface));
  return brush;
}

HBRUSH ListBrush() {
  static HBRUSH brush = SolidBrush(ToColorRef(kListBackground));
  return brush;
}

HBRUSH DisabledFieldBrush() {
  static HBRUSH brush = SolidBrush(ToColorRef(kDisabledField));
  return brush;
}

// A negative height asks for the character height rather than the cell height. At 144 pixels per
// inch, MulDiv(8, 144, 72) gives 16, so the height is -16.
TUniqueFont MakeDialogFont(UINT Dpi, bool Bold) {
  // 8 pt: 11 pixels at 96 pixels per inch. Without "MS Sans Serif" the font
  // mapper picks the nearest sans of that height.
  const int height = -::MulDiv(8, static_cast<int>(Dpi), 72);
  return TUniqueFont(::CreateFontW(height, 0, 0, 0, Bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                                   DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                   DEFAULT_QUALITY, VARIABLE_PITCH | FF_SWISS, L"MS Sans Serif"));
}

// Four one-pixel strips lie just inside Box, and the corners are painted twice.
void DrawFrame(HDC Dc, const RECT& Box, COLORREF Colour) {
  FillSolid(Dc, RECT{Box.left, Box.top, Box.right, Box.top + 1}, Colour);
  FillSolid(Dc, RECT{Box.left, Box.bottom - 1, Box.right, Box.bottom}, Colour);
  FillSolid(Dc, RECT{Box.left, Box.top, Box.left + 1, Box.bottom}, Colour);
  FillSolid(Dc, RECT{Box.right - 1, Box.top, Box.right, Box.bottom}, Colour);
}

void DrawButton(const DRAWITEMSTRUCT& Item, const TButtonLook& Look) {
  HDC dc = Item.hDC;
  const RECT box = Item.rcItem;
  const bool disabled = (Item.itemState & ODS_DISABLED) != 0;
  const bool pressed = (Item.itemState & ODS_SELECTED) != 0;
  const bool focused = (Item.itemState & ODS_FOCUS) != 0;

  // The surface is painted first so that the pixels outside the rounded corners match the window
  // behind the button.
  FillSolid(dc, box, ToColorRef(kSurface));
  // The region excludes its right and bottom edges, hence the +1. Its 6 x 6 corners match the
  // RoundRect border drawn below.
  const TUniqueRegion round(
      ::CreateRoundRectRgn(box.left, box.top, box.right + 1, box.bottom + 1, 6, 6));
  ::SelectClipRgn(dc, round.Get());
  if (disabled) {
    FillSolid(dc, box, ToColorRef(kButtonDisabled));
  } else if (pressed) {
    FillSolid(dc, box, ToColorRef(kButtonPressed));
  } else {
    FillVertical(dc, box, ToColorRef(kButtonTop), ToColorRef(kButtonBottom));
  }
  ::SelectClipRgn(dc, nullptr);

  // Disabled is checked first, so a disabled button never shows the focus colour, even when it is
  // the default.
  COLORREF border = ToColorRef(kButtonBorder);
  if (disabled) {
    border = ToColorRef(kButtonDisabledBorder);
  } else if (focused || Look.Default) {
    border = ToColorRef(kFocusMark);
  }
  const TUniquePen pen(::CreatePen(PS_SOLID, 1, border));
  HGDIOBJ oldPen = ::SelectObject(dc, pen.Get());
  // NULL_BRUSH makes RoundRect draw only the outline over the fill already there.
  HGDIOBJ oldBrush = ::SelectObject(dc, ::GetStockObject(NULL_BRUSH));
  ::RoundRect(dc, box.left, box.top, box.right, box.bottom, 6, 6);
  ::SelectObject(dc, oldBrush);
  ::SelectObject(dc, oldPen);

  // Captions longer than 127 characters are cut to fit the buffer.
  std::array<wchar_t, 128> caption{};
  ::GetWindowTextW(Item.hwndItem, caption.data(), static_cast<int>(caption.size()));
  HGDIOBJ oldFont = ::SelectObject(dc, Look.Font);
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, disabled ? ToColorRef(kButtonDisabledText) : ToColorRef(kButtonText));
  RECT text = box;
  if (pressed) ::OffsetRect(&text, 1, 1);
  if (Look.Glyph) {
    // Glyph and caption centred together, four pixels apart.
    SIZE extent{};
    const int length = static_cast<int>(::wcslen(caption.data()));
    ::GetTextExtentPoint32W(dc, caption.data(), length, &extent);
    // The glyph is 16 pixels on a 30-pixel-high button and grows with the height: a 45-pixel
    // button gives MulDiv(16, 45, 30) = 24.
    const int glyph = ::MulDiv(16, box.bottom - box.top, 30);
    const int gap = 4;
    // Centres glyph, gap and text as one block. For a 100-pixel box, a 16-pixel glyph, a 4-pixel
    // gap and 40-pixel text, left = (100 - 60) / 2 = 20.
    const int left = text.left + (text.right - text.left - glyph - gap - extent.cx) / 2;
    const int top = text.top + (text.bottom - text.top - glyph) / 2;
    // The glyph's smoothing background is the button colour at the glyph's centre row. For the
    // gradient, a 30-pixel button with top at offset 7 and a 16-pixel glyph blends at step 15 of
    // 30, halfway.
    const COLORREF under = disabled
                               ? ToColorRef(kButtonDisabled)
                               : (pressed ? ToColorRef(kButtonPressed)
                                          : Blend(ToColorRef(kButtonTop), ToColorRef(kButtonBottom),
                                                  top - box.top + glyph / 2, box.bottom - box.top));
    DrawOkGlyph(dc, left, top, glyph, under);
    // The caption starts after the glyph and the gap, left-aligned, so the pair stays centred as
    // computed above.
    text.left = left + glyph + gap;
    ::DrawTextW(dc, caption.data(), length, &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
  } else {
    ::DrawTextW(dc, caption.data(), -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
  ::SelectObject(dc, oldFont);
}

// The disc fills the square (Ellipse excludes its right and bottom edges, hence Big + 1), with
// NULL_PEN so it has no outline. The tick's points are in sixteenths: at Big 64 the first point is
// (17, 34) and the width is 2.2 / 16 * 64 = 8.8, which gives 9.
void DrawOkGlyph(HDC Dc, int Left, int Top, int Size, COLORREF Background) {
  DrawSmooth(Dc, Left, Top, Size, Background, [](HDC Memory, int Big) {
    const TUniqueBrush disc(::CreateSolidBrush(ToColorRef(kGlyphDisc)));
    HGDIOBJ oldBrush = ::SelectObject(Memory, disc.Get());
    HGDIOBJ oldPen = ::SelectObject(Memory, ::GetStockObject(NULL_PEN));
    ::Ellipse(Memory, 0, 0, Big + 1, Big + 1);
    ::SelectObject(Memory, oldPen);
    ::SelectObject(Memory, oldBrush);
    const std::array<POINT, 3> tick{{{Scaled(4.2 / 16, Big), Scaled(8.4 / 16, Big)},
                                     {Scaled(6.9 / 16, Big), Scaled(11.0 / 16, Big)},
                                     {Scaled(11.8 / 16, Big), Scaled(5.2 / 16, Big)}}};
    Stroke(Memory, tick.data(), static_cast<int>(tick.size()), Scaled(2.2 / 16, Big),
           ToColorRef(kGlyphTick));
  });
}

TUniqueImageList MakeCheckBoxImages(int Size) {
  // Outside the box the row shows through (a selected row's colour): the key colour is masked.
  constexpr COLORREF kKey = RGB(0xff, 0x00, 0xff);
  // Images are added in loop order, so the empty box is image 0 and the ticked one image 1.
  TUniqueImageList images(ImageList_Create(Size, Size, ILC_COLOR24 | ILC_MASK, 2, 0));
  const TWindowDc screen(nullptr);
  const TUniqueMemoryDc memoryDc(::CreateCompatibleDC(screen.Get()));
  HDC memory = memoryDc.Get();
  for (const bool ticked : {false, true}) {
    const TUniqueBitmap bitmap(::CreateCompatibleBitmap(screen.Get(), Size, Size));
    HGDIOBJ old = ::SelectObject(memory, bitmap.Get());
    // A 13-pixel box (at 16) centred in the image, black inside.
    FillSolid(memory, RECT{0, 0, Size, Size}, kKey);
    // At Size 16 the box is 13 with an inset of 1; at Size 20 it is MulDiv(13, 20, 16) = 16 with
    // an inset of 2.
    const int box = ::MulDiv(13, Size, 16);
    const int inset = (Size - box) / 2;
    const RECT frame{inset, inset, inset + box, inset + box};
    FillSolid(memory, frame, ToColorRef(kListBackground));
    DrawFrame(memory, frame, ToColorRef(kText));
    if (ticked) {
      // The tick sits two pixels inside the frame on each side, over the box's own fill colour, so
      // its smoothed edges blend with it.
      const int inner = box - 4;
      DrawSmooth(memory, inset + 2, inset + 2, inner, ToColorRef(kListBackground),
                 [](HDC Dc, int Big) {
                   const std::array<POINT, 3> tick{{{Scaled(0.05, Big), Scaled(0.55, Big)},
                                                    {Scaled(0.38, Big), Scaled(0.95, Big)},
                                                    {Scaled(0.95, Big), Scaled(0.05, Big)}}};
                   Stroke(Dc, tick.data(), static_cast<int>(tick.size()), Scaled(0.22, Big),
                          ToColorRef(kTick));
                 });
    }
    ::SelectObject(memory, old);
    // Pixels of kKey go into the mask, so the list row shows through them.
    ImageList_AddMasked(images.Get(), bitmap.Get(), kKey);
  }
  return images;
}

void DrawHeading(HDC Dc, const RECT& Cell, const std::wstring& Text, HFONT Font, bool Left) {
  RECT face = Cell;
  // The bottom pixel row is kept for the rule drawn below.
  face.bottom -= 1;
  FillVertical(Dc, face, ToColorRef(kHeadingTop), ToColorRef(kHeadingBottom));
  FillSolid(Dc, RECT{Cell.left, Cell.bottom - 1, Cell.right, Cell.bottom},
            ToColorRef(kHeadingRule));
  // The separator on the cell's first pixel, where the list's grid line continues it.
  if (Cell.left > 0)
    FillSolid(Dc, RECT{Cell.left, Cell.top, Cell.left + 1, Cell.bottom - 1}, ToColorRef(kSurface));
  if (Text.empty()) return;
  HGDIOBJ old = ::SelectObject(Dc, Font);
  ::SetBkMode(Dc, TRANSPARENT);
  ::SetTextColor(Dc, ToColorRef(kHeadingText));
  // A 4-pixel indent for left-aligned text; DT_END_ELLIPSIS shortens text wider than the cell.
  if (Left) face.left += 4;
  ::DrawTextW(Dc, Text.c_str(), static_cast<int>(Text.size()), &face,
              (Left ? DT_LEFT : DT_CENTER) | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
  ::SelectObject(Dc, old);
}

}  // namespace pallador::garnet
