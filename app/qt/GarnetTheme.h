#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QProxyStyle>
#include <QRect>
#include <QSize>
#include <QString>

#include "app/model/Palette.h"
#include "app/model/WindowForm.h"

class QApplication;

namespace pallador {

// The window model's colours and boxes as Qt's types: the Qt windows convert them here only.
inline QColor ToQColor(TRgb Colour) {
  return {Colour.R, Colour.G, Colour.B};
}
inline QRect ToQRect(const TBox& Box) {
  return {Box.Left, Box.Top, Box.Width, Box.Height};
}
inline QSize ToQSize(const TClientSize& Size) {
  return {Size.Width, Size.Height};
}

// "MS Sans Serif" 8 pt (11 px at 96 dpi), mapped to an installed sans font of the same size.
QFont DialogFont();

// The dark garnet look as one application style sheet.
QString GarnetStyleSheet();

// A style sheet can only draw item-view check boxes from images, so this
// style paints them: a black box with a grey-green frame and a garnet tick.
class TGarnetStyle : public QProxyStyle {
 public:
  TGarnetStyle();
  void drawPrimitive(PrimitiveElement Element, const QStyleOption* Option, QPainter* Painter,
                     const QWidget* Widget = nullptr) const override;
};

// Installs the style, the style sheet and the font on the application.
void InstallGarnetTheme(QApplication& App);

// The 16 x 16 glyph of the dialog's OK button: a white tick on a green disc.
QIcon OkGlyph();

}  // namespace pallador
