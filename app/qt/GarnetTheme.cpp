/*
 * Turns the model's garnet palette into Qt's look: a font, one application style sheet, a proxy
 * style that paints item-view check boxes, and the OK button's tick icon. Each colour goes through
 * ToQColor, so the palette constants are the only source of colour here. InstallGarnetTheme
 * applies the pieces in a fixed order: the style, then the sheet that wraps it, then the font.
 */
#include "app/qt/GarnetTheme.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyleFactory>
#include <QStyleOption>

namespace pallador {

QFont DialogFont() {
  // Liberation Sans has the metrics of the Windows sans fonts; the others are fallbacks.
  static const bool substituted = [] {
    QFont::insertSubstitutions("MS Sans Serif",
                               {"Liberation Sans", "Arial", "Nimbus Sans", "DejaVu Sans"});
    return true;
  }();
  static_cast<void>(substituted);
  QFont font("MS Sans Serif");
  // A pixel size rather than a point size keeps the text 11 px high whatever the screen's dpi.
  font.setPixelSize(11);
  return font;
}

// The sheet is rebuilt on each call, and each colour is written as #rrggbb by the c lambda.
QString GarnetStyleSheet() {
  using namespace garnet;
  // A colour as the style sheet writes it, #rrggbb.
  const auto c = [](TRgb Colour) { return ToQColor(Colour).name(); };
  // clang-format off
  return
      "QDialog { background-color: " + c(kSurface) + "; }\n"
      "QLabel { color: " + c(kText) + "; background: transparent; }\n"
      "QPushButton { color: " + c(kButtonText) + "; border: 1px solid " + c(kButtonBorder) +
        "; border-radius: 3px; padding: 2px 8px;\n"
      "  background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1,\n"
      "    stop:0 " + c(kButtonTop) + ", stop:0.5 " + c(kButtonMiddle) + ", stop:1 " +
        c(kButtonBottom) + "); }\n"
      "QPushButton:hover { border-color: " + c(kButtonHoverBorder) + ";\n"
      "  background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 " +
        c(kButtonHoverTop) + ", stop:1 " + c(kButtonHoverBottom) + "); }\n"
      "QPushButton:pressed { background-color: " + c(kButtonPressed) + "; }\n"
      "QPushButton:focus { border-color: " + c(kFocusMark) + "; }\n"
      "QPushButton:disabled { color: " + c(kButtonDisabledText) + "; background-color: " +
        c(kButtonDisabled) + "; border-color: " + c(kButtonDisabledBorder) + "; }\n"
      "QLineEdit { background-color: " + c(kListBackground) + "; color: " + c(kText) +
        "; border: 1px solid " + c(kFrame) + ";\n"
      "  padding: 1px 2px; selection-background-color: " + c(kSelection) +
        "; selection-color: " + c(kSelectionText) + "; }\n"
      "QLineEdit:focus { border-color: " + c(kFocusFrame) + "; }\n"
      "QLineEdit:disabled { color: " + c(kDisabledText) + "; background-color: " +
        c(kDisabledField) + "; border-color: " + c(kDisabledFrame) + "; }\n"
      "QHeaderView::section { color: " + c(kHeadingText) +
        "; border: none; border-right: 1px solid " + c(kSurface) + ";\n"
      "  border-bottom: 1px solid " + c(kHeadingRule) + "; padding: 0px 4px; height: 20px;\n"
      "  background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 " + c(kHeadingTop) +
        ", stop:1 " + c(kHeadingBottom) + "); }\n"
      "QAbstractItemView { border: 1px solid " + c(kFrame) + "; outline: 0; background-color: " +
        c(kListBackground) + ";\n"
      "  color: " + c(kText) + "; selection-background-color: " + c(kSelection) +
        "; selection-color: " + c(kSelectionText) + "; }\n"
      "QTreeView::item { border-right: 1px solid " + c(kGrid) + "; border-bottom: 1px solid " +
        c(kGrid) + "; height: 16px; }\n"
      "QTreeView::item:selected { background-color: " + c(kSelection) + "; color: " +
        c(kSelectionText) + "; }\n";
  // clang-format on
}

// Fusion draws every element that drawPrimitive below passes on.
TGarnetStyle::TGarnetStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}

void TGarnetStyle::drawPrimitive(PrimitiveElement Element, const QStyleOption* Option,
                                 QPainter* Painter, const QWidget* Widget) const {
  // Only item-view check indicators are painted here; every other element goes to the base style.
  if (Element != PE_IndicatorItemViewItemCheck) {
    QProxyStyle::drawPrimitive(Element, Option, Painter, Widget);
    return;
  }
  // Drawing a rectangle with a pen covers one pixel more than its width and height. Shrinking by
  // one keeps the outline inside Option->rect.
  const QRect box = Option->rect.adjusted(0, 0, -1, -1);
  Painter->save();
  // With antialiasing off, the box's 1-px edges fall on whole pixels.
  Painter->setRenderHint(QPainter::Antialiasing, false);
  Painter->setPen(ToQColor(garnet::kText));
  Painter->setBrush(ToQColor(garnet::kListBackground));
  Painter->drawRect(box);
  // Only the checked state gets a tick. Unchecked and partly checked items show the empty box.
  if (Option->state.testFlag(State_On)) {
    Painter->setRenderHint(QPainter::Antialiasing, true);
    QPen tick(ToQColor(garnet::kTick));
    tick.setWidthF(2.0);
    tick.setCapStyle(Qt::RoundCap);
    tick.setJoinStyle(Qt::RoundJoin);
    Painter->setPen(tick);
    Painter->setBrush(Qt::NoBrush);
    // The 2.5 px inset leaves room for the 2-px round pen. For a 13 x 13 option rect, box is 12 x
    // 12 and r is 7 x 7 at (2.5, 2.5). The tick then runs from (2.5, 6.35) down to (5.16, 9.5) and
    // up to (9.5, 2.5).
    const QRectF r = QRectF(box).adjusted(2.5, 2.5, -2.5, -2.5);
    QPainterPath path;
    path.moveTo(r.left(), r.top() + r.height() * 0.55);
    path.lineTo(r.left() + r.width() * 0.38, r.bottom());
    path.lineTo(r.right(), r.top());
    Painter->drawPath(path);
  }
  // Restoring the painter undoes the pen, brush and hints set above, so the caller's painter is
  // left as it was.
  Painter->restore();
}

void InstallGarnetTheme(QApplication& App) {
  // The proxy style goes in first: the style sheet wraps it and falls back to it.
  QApplication::setStyle(new TGarnetStyle);
  App.setStyleSheet(GarnetStyleSheet());
  // The sheet sets no font, so this application font applies to every widget.
  QApplication::setFont(DialogFont());
}

QIcon OkGlyph() {
  QPixmap pixmap(16, 16);
  // The pixmap starts transparent, so only the disc and the tick are visible.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);
  painter.setBrush(ToQColor(garnet::kGlyphDisc));
  // The 0.5 offset and the 15 px diameter keep the antialiased edge of the disc inside the 16 x 16
  // pixmap.
  painter.drawEllipse(QRectF(0.5, 0.5, 15.0, 15.0));
  QPen tick(ToQColor(garnet::kGlyphTick));
  tick.setWidthF(2.2);
  tick.setCapStyle(Qt::RoundCap);
  tick.setJoinStyle(Qt::RoundJoin);
  painter.setPen(tick);
  QPainterPath path;
  // The coordinates are in pixmap pixels: a short stroke down to the right, then a longer one up
  // to the right.
  path.moveTo(4.2, 8.4);
  path.lineTo(6.9, 11.0);
  path.lineTo(11.8, 5.2);
  painter.drawPath(path);
  // The painter is ended before the pixmap is turned into the icon.
  painter.end();
  return {pixmap};
}

}  // namespace pallador
