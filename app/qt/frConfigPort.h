#pragma once

#include <QDialog>

#include "app/model/PortDialogModel.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace pallador {

// The port configuration dialog on Qt: its controls, drawn from Model and
// forwarding every edit, OK and Enter to it (see PortDialogModel.h).
// Thread: main thread.
class TfrmConfigPort : public QDialog {
  Q_OBJECT

 public:
  // Model outlives the dialog.
  TfrmConfigPort(QWidget* Owner, TPortDialogModel& Model);

  QLabel* lbUniverse;
  QLineEdit* edUniverse;
  QLineEdit* edBindIP;
  QLabel* sLabel2;
  QLineEdit* edDestinationIP;
  QLabel* lbDestinationIP;
  QPushButton* btOk;

  TPortDialogModel& Model;

 protected:
  void keyPressEvent(QKeyEvent* Event) override;
  void showEvent(QShowEvent* Event) override;

 private:
  // The change handler of both address fields, typed or set.
  void edBindIPChange();
};

}  // namespace pallador
