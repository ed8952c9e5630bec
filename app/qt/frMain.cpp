#include "app/qt/frMain.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include "app/model/Guarded.h"
#include "app/qt/GarnetTheme.h"
#include "app/qt/ScreenCentre.h"
#include "app/qt/StatusLines.h"
#include "app/qt/UniverseList.h"
#include "app/qt/frConfigPort.h"

namespace pallador {
namespace {

QString Text(const std::string& Value) {
  return QString::fromStdString(Value);
}

constexpr int kColumnCount = static_cast<int>(kUniverseColumns.size());

}  // namespace

TfrmMain::TfrmMain(const std::string& StatusLinesName)
    // A normal top-level window (with its taskbar button), not a dialog:
    // title bar with a close button only, fixed size.
    : QDialog(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName("frmMain");
  setWindowTitle(kApplicationTitle);
  setFixedSize(ToQSize(kMainWindowForm.Client));
  setFont(DialogFont());

  btInput = new QPushButton(kInputCaptionPrefix, this);
  btInput->setGeometry(ToQRect(kMainWindowForm.btInput));

  btReconnectOutputs = new QPushButton(kConnectCaption, this);
  btReconnectOutputs->setGeometry(ToQRect(kMainWindowForm.btReconnectOutputs));
  QFont bold = font();
  bold.setBold(true);
  btReconnectOutputs->setFont(bold);

  // Made after the buttons: the focus chain follows the order of creation.
  // NOLINTNEXTLINE(cppcoreguidelines-prefer-member-initializer)
  ckUniverses = new TUniverseList(this);
  ckUniverses->setGeometry(ToQRect(kMainWindowForm.ckUniverses));
  ckUniverses->setColumnCount(kColumnCount);
  QStringList headings;
  for (const TUniverseColumn& column : kUniverseColumns) headings << column.Heading;
  ckUniverses->setHeaderLabels(headings);
  ckUniverses->setRootIsDecorated(false);
  ckUniverses->setItemsExpandable(false);
  ckUniverses->setIndentation(0);
  ckUniverses->setUniformRowHeights(true);
  ckUniverses->setAllColumnsShowFocus(true);
  ckUniverses->setSortingEnabled(false);
  ckUniverses->setSelectionBehavior(QAbstractItemView::SelectRows);
  ckUniverses->setSelectionMode(QAbstractItemView::SingleSelection);
  ckUniverses->setEditTriggers(QAbstractItemView::NoEditTriggers);
  QHeaderView* header = ckUniverses->header();
  header->setSectionsClickable(false);
  header->setSectionsMovable(false);
  header->setStretchLastSection(false);
  for (int c = 0; c < kColumnCount; ++c) {
    header->setSectionResizeMode(c, QHeaderView::Fixed);
    header->resizeSection(c, kUniverseColumns.at(static_cast<std::size_t>(c)).Width);
    ckUniverses->headerItem()->setTextAlignment(
        c, c == kColumnActive ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
  }

  sLabel1 = new QLabel(kHintCaption, this);
  sLabel1->setGeometry(ToQRect(kMainWindowForm.sLabel1));
  sLabel1->setAlignment(Qt::AlignCenter);

  lbInputStatus = new QLabel(this);
  lbInputStatus->setGeometry(ToQRect(kMainWindowForm.lbInputStatus));

  tmrStatus = new QTimer(this);
  tmrStatus->setInterval(kStatusTimerIntervalMs);

  // Enter must never press a button of this window: a press of Enter in the
  // list would otherwise open the input's dialog (the first auto-default button).
  for (QPushButton* button : {btInput, btReconnectOutputs}) {
    button->setAutoDefault(false);
    button->setDefault(false);
  }

  setTabOrder(btInput, btReconnectOutputs);
  setTabOrder(btReconnectOutputs, ckUniverses);

  connect(btInput, &QPushButton::clicked, this, [this] { Guarded([this] { btInputClick(); }); });
  connect(btReconnectOutputs, &QPushButton::clicked, this,
          [this] { Guarded([this] { btReconnectOutputsClick(); }); });
  // A box toggled by the user (click, Space) reaches the model before the
  // click does: clicked() comes on release, after the box has toggled.
  connect(ckUniverses, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* Item, int Column) {
    if (Drawing_ || Column != kColumnActive) return;
    Model.SetRowTicked(ckUniverses->indexOfTopLevelItem(Item),
                       Item->checkState(kColumnActive) == Qt::Checked);
  });
  connect(ckUniverses, &QTreeWidget::itemSelectionChanged, this, [this] {
    if (!Drawing_) Guarded([this] { ForwardSelection(); });
  });
  connect(ckUniverses, &QAbstractItemView::clicked, this,
          [this] { Guarded([this] { ckUniversesClick(); }); });
  connect(tmrStatus, &QTimer::timeout, this, [this] { Guarded([this] { tmrStatusTimer(); }); });
  ckUniverses->installEventFilter(this);
  ckUniverses->viewport()->installEventFilter(this);

  if (!StatusLinesName.empty() && QGuiApplication::platformName() == QLatin1String("offscreen")) {
    StatusLines_ = std::make_unique<TStatusLines>(StatusLinesName, stderr);
  }

  tmrStatus->start();
}

TfrmMain::~TfrmMain() {
  ckUniverses->viewport()->removeEventFilter(this);
  ckUniverses->removeEventFilter(this);
  tmrStatus->stop();
  Guarded([this] { Model.FormClose(); });
}

void TfrmMain::ForwardSelection() {
  const QList<QTreeWidgetItem*> selected = ckUniverses->selectedItems();
  Model.SetSelectedRow(selected.isEmpty() ? -1
                                          : ckUniverses->indexOfTopLevelItem(selected.first()));
}

void TfrmMain::CloseForStop() {
  StopRequested_ = true;
  close();
}

void TfrmMain::ShowTitle(const std::string& Title) {
  setWindowTitle(Text(Title));
}

void TfrmMain::ShowInputCaption(const std::string& Caption) {
  btInput->setText(Text(Caption));
}

void TfrmMain::ShowUniverseList(const TUniverseRows& Rows, int SelectedRow) {
  Drawing_ = true;
  ckUniverses->setUpdatesEnabled(false);
  ckUniverses->clear();
  for (const TUniverseRow& row : Rows) {
    auto* item = new QTreeWidgetItem(QStringList{QString(), Text(row.Type), Text(row.Universe),
                                                 Text(row.BindIP), Text(row.DestinationIP),
                                                 Text(row.Status)});
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable |
                   Qt::ItemNeverHasChildren);
    item->setCheckState(kColumnActive, row.Ticked ? Qt::Checked : Qt::Unchecked);
    for (int c = kColumnActive + 1; c < kColumnCount; ++c) {
      item->setTextAlignment(c, Qt::AlignCenter);
    }
    ckUniverses->addTopLevelItem(item);
  }
  ckUniverses->setUpdatesEnabled(true);
  if (SelectedRow >= 0) ckUniverses->setCurrentItem(ckUniverses->topLevelItem(SelectedRow));
  Drawing_ = false;
}

void TfrmMain::ShowInputStatus(const std::string& Status) {
  lbInputStatus->setText(Text(Status));
  if (StatusLines_ && Model.InterfacesInfo) {
    StatusLines_->Input(Model.InterfacesInfo->Slot(0).Port, Status);
  }
}

void TfrmMain::ShowRowStatus(int Row, const std::string& Status) {
  if (QTreeWidgetItem* item = ckUniverses->topLevelItem(Row)) {
    item->setText(kColumnStatus, Text(Status));
  }
  if (StatusLines_ && Row >= 0 && Row < kUniverseRowCount) {
    TUniverseRow shown = Model.Rows().at(static_cast<std::size_t>(Row));
    shown.Status = Status;
    StatusLines_->Row(Row, shown);
  }
}

bool TfrmMain::ShowPortDialog(TPortDialogModel& Dialog) {
  TfrmConfigPort dialog(this, Dialog);
  return dialog.exec() == QDialog::Accepted;
}

void TfrmMain::closeEvent(QCloseEvent* Event) {
  tmrStatus->stop();
  // The user's close keeps the window up once to say that the save failed;
  // a stop request ends the program all the same (the caller reports it).
  bool mayGo = true;
  Guarded([&] {
    if (StopRequested_) {
      Model.FormClose();
    } else {
      mayGo = Model.CloseWindow();
    }
  });
  if (!mayGo) {
    Event->ignore();
    return;
  }
  QDialog::closeEvent(Event);
}

void TfrmMain::keyPressEvent(QKeyEvent* Event) {
  // A dialog closes on Esc; the main window must not.
  if (Event->key() == Qt::Key_Escape) {
    Event->accept();
    return;
  }
  QDialog::keyPressEvent(Event);
}

void TfrmMain::showEvent(QShowEvent* Event) {
  if (!Centred_) {
    Centred_ = true;
    CentreOnScreen(*this);
  }
  QDialog::showEvent(Event);
}

bool TfrmMain::eventFilter(QObject* Watched, QEvent* Event) {
  bool consumed = false;
  Guarded([&] {
    if (Watched == ckUniverses && Event->type() == QEvent::KeyPress) {
      // NOLINTNEXTLINE(*-static-cast-downcast): type() names the event's class, Qt's own way
      const auto* key = static_cast<QKeyEvent*>(Event);
      if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
        // Space toggles the current row's box whichever cell is current; the
        // view alone would toggle only a checkable current cell.
        if (QTreeWidgetItem* item = ckUniverses->currentItem()) {
          item->setCheckState(kColumnActive, item->checkState(kColumnActive) == Qt::Checked
                                                 ? Qt::Unchecked
                                                 : Qt::Checked);
        }
        consumed = true;
      }
      if (!key->text().isEmpty()) ckUniversesKeyPress();
    } else if (Watched == ckUniverses->viewport() && Event->type() == QEvent::MouseButtonDblClick &&
               // NOLINTNEXTLINE(*-static-cast-downcast): type() names the event's class
               static_cast<const QMouseEvent*>(Event)->button() == Qt::LeftButton) {
      // Opened from the event loop, not from inside the view's mouse handling,
      // because the list is rebuilt after the dialog.
      QMetaObject::invokeMethod(
          this, [this] { Guarded([this] { ckUniversesDblClick(); }); }, Qt::QueuedConnection);
    }
  });
  return consumed || QDialog::eventFilter(Watched, Event);
}

}  // namespace pallador
