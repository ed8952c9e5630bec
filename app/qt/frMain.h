#pragma once

#include <QDialog>
#include <memory>

#include "app/model/MainWindowModel.h"

class QLabel;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace pallador {

class TStatusLines;

// The main window on Qt: its controls, drawn from Model and forwarding every
// event to it (see MainWindowModel.h for the contract).
// Thread: main thread.
class TfrmMain : public QDialog, public TMainWindowView {
  Q_OBJECT

 public:
  // StatusLinesName: on the offscreen platform, every change of a status text
  // is written to stderr as a line starting with it (empty: nothing written).
  explicit TfrmMain(const std::string& StatusLinesName = {});
  ~TfrmMain() override;
  Q_DISABLE_COPY_MOVE(TfrmMain)

  // The handlers of the controls, each a call into Model.
  void btReconnectOutputsClick() { Model.btReconnectOutputsClick(); }
  void btInputClick() { Model.btInputClick(); }
  void tmrStatusTimer() { Model.tmrStatusTimer(); }
  void ckUniversesClick() { Model.ckUniversesClick(); }
  void ckUniversesKeyPress() { Model.ckUniversesKeyPress(); }
  void ckUniversesDblClick() { Model.ckUniversesDblClick(); }

  // A stop request (a signal, the session's end): the window closes and the
  // program ends whether or not the settings could be saved.
  void CloseForStop();

  QPushButton* btInput;
  QPushButton* btReconnectOutputs;
  QTreeWidget* ckUniverses;
  QLabel* sLabel1;
  QLabel* lbInputStatus;
  QTimer* tmrStatus;

  TMainWindowModel Model{*this};

  // TMainWindowView
  void ShowTitle(const std::string& Title) override;
  void ShowInputCaption(const std::string& Caption) override;
  void ShowUniverseList(const TUniverseRows& Rows, int SelectedRow) override;
  void ShowInputStatus(const std::string& Status) override;
  void ShowRowStatus(int Row, const std::string& Status) override;
  bool ShowPortDialog(TPortDialogModel& Dialog) override;

 protected:
  void closeEvent(QCloseEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;
  void showEvent(QShowEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void ForwardSelection();

  std::unique_ptr<TStatusLines> StatusLines_;  // offscreen only
  bool Drawing_ = false;  // the list is being rebuilt: its signals are not the user's
  bool Centred_ = false;
  bool StopRequested_ = false;  // the next close is CloseForStop's
};

}  // namespace pallador
