#include "app/qt/frConfigPort.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/model/Guarded.h"
#include "app/qt/GarnetTheme.h"
#include "app/qt/ScreenCentre.h"

namespace pallador {
namespace {

QLabel* MakeLabel(QWidget* Parent, const char* Text, const QRect& Geometry) {
  auto* label = new QLabel(Text, Parent);
  label->setGeometry(Geometry);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return label;
}

// Applies SingleLineInsert to Edit's text, which held Held before the change:
// QLineEdit keeps a pasted line break, hidden, where a native field stops at it.
// True when it set a shorter text, whose own change has then been handled.
bool KeepFirstLine(QLineEdit& Edit, const std::string& Held) {
  const QString text = Edit.text();
  const std::string edited = text.toStdString();
  const auto cursor = static_cast<std::size_t>(text.left(Edit.cursorPosition()).toUtf8().size());
  const QString kept = QString::fromStdString(SingleLineInsert(Held, edited, cursor));
  if (kept == text) return false;
  // What followed the cursor stays, so the cursor stays just before it.
  const auto keptCursor = kept.size() - (text.size() - Edit.cursorPosition());
  Edit.setText(kept);
  Edit.setCursorPosition(static_cast<int>(keptCursor));
  return true;
}

QLineEdit* MakeEdit(QWidget* Parent, const QRect& Geometry, const std::string& Text) {
  auto* edit = new QLineEdit(QString::fromStdString(Text), Parent);
  edit->setGeometry(Geometry);
  return edit;
}

}  // namespace

TfrmConfigPort::TfrmConfigPort(QWidget* Owner, TPortDialogModel& DialogModel)
    : QDialog(Owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      Model(DialogModel) {
  setObjectName("frmConfigPort");
  setWindowTitle(kPortDialogCaption);
  setFixedSize(ToQSize(kPortDialogForm.Client));
  setFont(DialogFont());

  lbUniverse = MakeLabel(this, kUniverseLabel, ToQRect(kPortDialogForm.lbUniverse));
  edUniverse = MakeEdit(this, ToQRect(kPortDialogForm.edUniverse), Model.UniverseText());
  edUniverse->setReadOnly(true);
  edUniverse->setEnabled(false);
  edUniverse->setFocusPolicy(Qt::NoFocus);
  edBindIP = MakeEdit(this, ToQRect(kPortDialogForm.edBindIP), Model.BindIP());
  sLabel2 = MakeLabel(this, kBindIPLabel, ToQRect(kPortDialogForm.sLabel2));
  edDestinationIP = MakeEdit(this, ToQRect(kPortDialogForm.edDestinationIP), Model.DestinationIP());
  lbDestinationIP = MakeLabel(this, kDestinationIPLabel, ToQRect(kPortDialogForm.lbDestinationIP));
  if (Model.Mode() == TPortDialogModel::TMode::Input) {
    for (QWidget* hidden : std::initializer_list<QWidget*>{lbUniverse, edUniverse, lbDestinationIP,
                                                           edDestinationIP}) {
      hidden->hide();
    }
  }

  btOk = new QPushButton(kOkCaption, this);
  btOk->setGeometry(ToQRect(kPortDialogForm.btOk));
  btOk->setIcon(OkGlyph());
  btOk->setIconSize({16, 16});
  btOk->setDefault(true);
  btOk->setEnabled(Model.OkEnabled());

  setTabOrder(edUniverse, edBindIP);
  setTabOrder(edBindIP, edDestinationIP);
  setTabOrder(edDestinationIP, btOk);

  // textChanged, not textEdited: a text set by code is a change as well.
  connect(edBindIP, &QLineEdit::textChanged, this,
          [this] { Guarded([this] { edBindIPChange(); }); });
  connect(edDestinationIP, &QLineEdit::textChanged, this,
          [this] { Guarded([this] { edBindIPChange(); }); });
  connect(btOk, &QPushButton::clicked, this, [this] {
    if (Model.btOkClick()) done(QDialog::Accepted);
  });
}

void TfrmConfigPort::edBindIPChange() {
  if (KeepFirstLine(*edBindIP, Model.BindIP()) ||
      KeepFirstLine(*edDestinationIP, Model.DestinationIP())) {
    return;
  }
  Model.SetBindIP(edBindIP->text().toStdString());
  Model.SetDestinationIP(edDestinationIP->text().toStdString());
  btOk->setEnabled(Model.OkEnabled());
}

void TfrmConfigPort::keyPressEvent(QKeyEvent* Event) {
  // Enter presses OK as the model decides, not as Qt's default button would.
  if (Event->modifiers() == Qt::NoModifier || Event->modifiers() == Qt::KeypadModifier) {
    if (Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter) {
      Event->accept();
      if (Model.Enter()) done(QDialog::Accepted);
      return;
    }
  }
  QDialog::keyPressEvent(Event);
}

void TfrmConfigPort::showEvent(QShowEvent* Event) {
  CentreOnScreen(*this);
  QDialog::showEvent(Event);
}

}  // namespace pallador
