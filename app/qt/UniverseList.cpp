#include "app/qt/UniverseList.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include "app/qt/GarnetTheme.h"

namespace pallador {

TUniverseList::TUniverseList(QWidget* Parent) : QTreeWidget(Parent) {}

void TUniverseList::SelectRowAt(const QPoint& Position) {
  // The view itself skips this for a press on a check box: the box takes that
  // press, and the row that was selected before would stay current.
  const QModelIndex index = indexAt(Position);
  if (!index.isValid() || selectionModel() == nullptr) return;
  selectionModel()->setCurrentIndex(
      index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TUniverseList::mousePressEvent(QMouseEvent* Event) {
  SelectRowAt(Event->position().toPoint());
  QTreeWidget::mousePressEvent(Event);
}

void TUniverseList::mouseDoubleClickEvent(QMouseEvent* Event) {
  SelectRowAt(Event->position().toPoint());
  QTreeWidget::mouseDoubleClickEvent(Event);
}

bool TUniverseList::CutShort(const QModelIndex& Index) const {
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  option.rect = visualRect(Index);
  // The delegate's own measure of the room the text needs, margins included.
  const QAbstractItemDelegate* delegate = itemDelegateForIndex(Index);
  return delegate != nullptr && delegate->sizeHint(option, Index).width() > option.rect.width();
}

bool TUniverseList::viewportEvent(QEvent* Event) {
  const auto* help = Event->type() == QEvent::ToolTip ? dynamic_cast<QHelpEvent*>(Event) : nullptr;
  if (help == nullptr) return QTreeWidget::viewportEvent(Event);
  const QModelIndex index = indexAt(help->pos());
  const QString text = index.data(Qt::DisplayRole).toString();
  if (!text.isEmpty() && CutShort(index)) {
    QToolTip::showText(help->globalPos(), text, viewport(), visualRect(index));
  } else {
    QToolTip::hideText();
  }
  return true;
}

void TUniverseList::drawRow(QPainter* Painter, const QStyleOptionViewItem& Option,
                            const QModelIndex& Index) const {
  QTreeWidget::drawRow(Painter, Option, Index);
  const QModelIndex current = currentIndex();
  if (!hasFocus() || !current.isValid() || current.row() != Index.row()) return;
  // Across the columns, over the row's own grid line.
  const QRect row(-header()->offset(), Option.rect.top(), header()->length(), Option.rect.height());
  Painter->save();
  Painter->setRenderHint(QPainter::Antialiasing, false);
  Painter->setPen(ToQColor(garnet::kFocusMark));
  Painter->setBrush(Qt::NoBrush);
  Painter->drawRect(row.adjusted(0, 0, -1, -1));
  Painter->restore();
}

}  // namespace pallador
