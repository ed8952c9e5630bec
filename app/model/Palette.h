#pragma once

// The Garnet look's colours, for every toolkit: near-black surfaces, garnet
// buttons and headings, black lists and fields with grey-green text. The Qt
// theme and the Win32 drawing each turn them into their own colour type in
// one place (ToQColor, ToColorRef).

#include <cstdint>

namespace pallador {

struct TRgb {
  std::uint8_t R;
  std::uint8_t G;
  std::uint8_t B;
  friend constexpr bool operator==(const TRgb&, const TRgb&) = default;
};

namespace garnet {

// Windows and dialogs.
inline constexpr TRgb kSurface{0x1a, 0x11, 0x13};
// The text of the list, the edit fields and the labels (red 139, green 153, blue 137).
inline constexpr TRgb kText{139, 153, 137};

// The list and the edit fields.
inline constexpr TRgb kListBackground{0x00, 0x00, 0x00};
inline constexpr TRgb kGrid{0x4a, 0x2a, 0x30};
inline constexpr TRgb kFrame{0x7a, 0x24, 0x34};       // the border of the list and of a field
inline constexpr TRgb kFocusFrame{0xd0, 0x50, 0x6a};  // the border of the field with the focus
inline constexpr TRgb kSelection{0x7a, 0x1f, 0x2e};
inline constexpr TRgb kSelectionText{0xf3, 0xe3, 0xe5};
inline constexpr TRgb kDisabledText{0x5e, 0x6a, 0x5d};
inline constexpr TRgb kDisabledField{0x0b, 0x0b, 0x0b};
inline constexpr TRgb kDisabledFrame{0x3e, 0x27, 0x2b};
// The list's check box tick.
inline constexpr TRgb kTick{0xe8, 0x4a, 0x66};

// The focus mark: the outline of the list's current row, and the border of
// the focused (or default) button; light enough to show on the selection.
inline constexpr TRgb kFocusMark{0xe0, 0x60, 0x7a};

// Buttons: a vertical gradient from top to bottom (through the middle where
// the toolkit draws three stops), brighter under the mouse.
inline constexpr TRgb kButtonTop{0x6b, 0x1f, 0x2c};
inline constexpr TRgb kButtonMiddle{0x56, 0x17, 0x22};
inline constexpr TRgb kButtonBottom{0x3d, 0x0f, 0x18};
inline constexpr TRgb kButtonHoverTop{0x84, 0x28, 0x38};
inline constexpr TRgb kButtonHoverBottom{0x4d, 0x14, 0x20};
inline constexpr TRgb kButtonHoverBorder{0xc2, 0x4a, 0x60};
inline constexpr TRgb kButtonPressed{0x2c, 0x0a, 0x10};
inline constexpr TRgb kButtonBorder{0x9a, 0x2f, 0x42};
inline constexpr TRgb kButtonText{0xec, 0xdc, 0xde};
inline constexpr TRgb kButtonDisabled{0x2a, 0x1d, 0x20};
inline constexpr TRgb kButtonDisabledBorder{0x4a, 0x32, 0x36};
inline constexpr TRgb kButtonDisabledText{0x6f, 0x5e, 0x61};

// The list's column headings: a vertical gradient over a rule at the bottom.
inline constexpr TRgb kHeadingTop{0x5a, 0x1a, 0x25};
inline constexpr TRgb kHeadingBottom{0x35, 0x10, 0x1a};
inline constexpr TRgb kHeadingText{0xe6, 0xd0, 0xd4};
inline constexpr TRgb kHeadingRule{0x9a, 0x2f, 0x42};

// The OK button's glyph: a white tick on a green disc.
inline constexpr TRgb kGlyphDisc{0x2e, 0xa0, 0x43};
inline constexpr TRgb kGlyphTick{0xff, 0xff, 0xff};

}  // namespace garnet
}  // namespace pallador
