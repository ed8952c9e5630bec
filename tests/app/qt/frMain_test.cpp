#include "app/qt/frMain.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QToolTip>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>
#include <optional>
#include <pugixml.hpp>
#include <utility>

#include "GuiDriver.h"
#include "app/model/AppPath.h"
#include "app/model/SettingsPath.h"
#include "app/qt/Application.h"
#include "app/qt/GarnetTheme.h"
#include "app/qt/frConfigPort.h"
#include "support/SettingsFile.h"

namespace pallador {
namespace {

using namespace std::chrono_literals;
using testsupport::SlotsOn;
using testsupport::TSlotSettings;

// gui_test's own loopback addresses.
constexpr const char* kInputIP = "127.0.6.1";
constexpr const char* kBindIP = "127.0.6.2";
constexpr const char* kDestinationIP = "127.0.6.3";
// Not an address of this machine: binding it fails (nothing is sent).
constexpr const char* kForeignIP = "198.51.100.1";

constexpr int kStatusColumn = 5;

// The program's window, counting the status refreshes it is asked to show.
// Its own timer stopped, every reconnect shows as one refresh.
class TCountingWindow : public TfrmMain {
 public:
  void ShowInputStatus(const std::string& Text) override {
    ++Refreshes;
    TfrmMain::ShowInputStatus(Text);
  }
  int Refreshes = 0;
};

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAppPath(Dir.Path().string() + "/");
    SetSettingsPath("");
  }
  void TearDown() override { Window.reset(); }

  std::filesystem::path SettingsFile() const { return Dir.Path() / "config_unibridge.xml"; }

  // Starts the program's window on these settings (none: no settings file).
  void Start(const std::optional<std::vector<TSlotSettings>>& Slots) {
    if (Slots) testsupport::WriteTextFile(SettingsFile(), testsupport::SettingsXml(*Slots));
    Window = std::make_unique<TCountingWindow>();
    Window->tmrStatus->stop();
    Window->Model.FormCreate();
    Window->Refreshes = 0;
    Window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  }
  void StartOnLoopback() { Start(SlotsOn(kInputIP, kBindIP, kDestinationIP)); }

  QTreeWidget& List() { return *Window->ckUniverses; }
  TInterfaceInfo& Slot(int Index) { return Window->Model.InterfacesInfo->Slot(Index); }
  std::string CellText(int Row, int Column) {
    return List().topLevelItem(Row)->text(Column).toStdString();
  }
  bool Ticked(int Row) { return List().topLevelItem(Row)->checkState(0) == Qt::Checked; }
  void ClickBox(int Row) {
    QTest::mouseClick(List().viewport(), Qt::LeftButton, {},
                      testsupport::CheckBoxCentre(List(), Row));
  }
  int SelectedRow() {
    const auto selected = List().selectedItems();
    return selected.isEmpty() ? -1 : List().indexOfTopLevelItem(selected.first());
  }
  int Reconnects() const { return Window->Refreshes; }

  testsupport::TTempDir Dir;
  std::unique_ptr<TCountingWindow> Window;
};

pugi::xml_node InterfacesOf(const pugi::xml_document& Document) {
  return Document.child("config").child("interfaces");
}

TEST_F(MainWindow, DrawsTheControlsAndWhatTheModelSays) {
  std::vector<TSlotSettings> settings = SlotsOn(kInputIP, kBindIP, kDestinationIP);
  settings[6].Port = kForeignIP;
  settings[9].Destination = "255.255.255.255";
  Start(settings);
  EXPECT_EQ(Window->windowTitle(), "Orvane Pallador");
  EXPECT_EQ(Window->btInput->text(), "Input: 127.0.6.1");
  EXPECT_EQ(Window->btReconnectOutputs->text(), "Connect");
  EXPECT_EQ(Window->sLabel1->text(), "Double click to set Bind IP and Destination IP");
  const QStringList headings{"Active",  "Type",           "DMX Universe",
                             "Bind IP", "Destination IP", "Status"};
  for (int c = 0; c < 6; ++c) EXPECT_EQ(List().headerItem()->text(c), headings.at(c));
  ASSERT_EQ(List().topLevelItemCount(), 16);
  for (int r = 0; r < 16; ++r) {
    EXPECT_EQ(CellText(r, 0), "");
    EXPECT_EQ(CellText(r, 1), "Art-Net");
    EXPECT_EQ(CellText(r, 2), std::to_string(r));
    EXPECT_EQ(CellText(r, 3), r == 5 ? kForeignIP : kBindIP);
    EXPECT_EQ(CellText(r, 4), r == 8 ? "255.255.255.255" : kDestinationIP);
    EXPECT_FALSE(Ticked(r));
  }
  EXPECT_EQ(Window->lbInputStatus->text(), "");

  // A box clicked reaches the model; its status text is drawn into the row.
  ClickBox(5);
  EXPECT_TRUE(Ticked(5));
  EXPECT_TRUE(Slot(6).Active);
  EXPECT_EQ(Reconnects(), 1);
  EXPECT_EQ(CellText(5, kStatusColumn), "Error, socket not available");
  ClickBox(5);
  EXPECT_FALSE(Slot(6).Active);
  EXPECT_EQ(Reconnects(), 2);
  EXPECT_EQ(CellText(5, kStatusColumn), "");
}

// The tooltip the list shows for a hover over a cell; empty when it shows none.
QString TooltipAt(QTreeWidget& List, int Row, int Column) {
  // A tooltip hides after a short delay: wait, so the last one is not read again.
  QToolTip::hideText();
  EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 2000));
  const QPoint at = List.visualRect(testsupport::Cell(List, Row, Column)).center();
  QHelpEvent hover(QEvent::ToolTip, at, List.viewport()->mapToGlobal(at));
  QApplication::sendEvent(List.viewport(), &hover);
  return QToolTip::isVisible() ? QToolTip::text() : QString();
}

TEST_F(MainWindow, ACellCutShortShowsItsWholeTextAsATooltip) {
  // A host name longer than any font fits in the column, and addresses that fit.
  const QString longName = "node-with-a-long-name.stage-left.example";
  std::vector<TSlotSettings> settings = SlotsOn(kInputIP, kBindIP, kDestinationIP);
  settings[3].Destination = longName.toStdString();
  Start(settings);
  const struct {
    int Row;
    int Column;
    QString Tooltip;
  } cases[] = {
      {2, 4, longName},  // cut short: the whole text
      {2, 3, ""},        // Bind IP fits: the cell says it all
      {3, 4, ""},
      {2, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << c.Row << " column " << c.Column);
    EXPECT_EQ(TooltipAt(List(), c.Row, c.Column), c.Tooltip);
  }
  QToolTip::hideText();
}

TEST_F(MainWindow, TwoAddressesThatDrawAlikeBothShowTheirWholeText) {
  // Whatever the font: at each width where the two cells draw the same pixels
  // (both cut to "255.255.255.2..."), each must name its own address.
  std::vector<TSlotSettings> settings = SlotsOn(kInputIP, kBindIP, kDestinationIP);
  settings[3].Destination = "255.255.255.255";
  settings[4].Destination = "255.255.255.250";
  Start(settings);
  int alike = 0;
  for (int width = 40; width <= 110; width += 5) {
    SCOPED_TRACE(testing::Message() << "column width " << width);
    List().setColumnWidth(4, width);
    const auto pixels = [&](int Row) {
      return List()
          .viewport()
          ->grab(List().visualRect(testsupport::Cell(List(), Row, 4)))
          .toImage();
    };
    if (pixels(2) != pixels(3)) continue;
    ++alike;
    EXPECT_EQ(TooltipAt(List(), 2, 4), QString("255.255.255.255"));
    EXPECT_EQ(TooltipAt(List(), 3, 4), QString("255.255.255.250"));
  }
  EXPECT_GT(alike, 0) << "no width cut the two addresses alike: the test shows nothing";
  QToolTip::hideText();
}

TEST_F(MainWindow, ClosingTheWindowSavesTheSettings) {
  StartOnLoopback();
  ClickBox(2);
  Window->close();
  EXPECT_FALSE(Window->isVisible());
  EXPECT_TRUE(Window->Model.Closed());
  pugi::xml_document saved;
  ASSERT_TRUE(saved.load_file(SettingsFile().c_str()));
  std::vector<pugi::xml_node> elements(InterfacesOf(saved).begin(), InterfacesOf(saved).end());
  ASSERT_EQ(elements.size(), 17u);
  EXPECT_STREQ(elements[3].attribute("active").value(), "True");
}

// A close whose save fails is never silent: the window stays, its title and
// the line under the input say so, and the next close ends it. A stop request
// ends it at once: the program reports the failure (Run's caller).
TEST_F(MainWindow, ACloseWhoseSaveFailsSaysSoUntilTheNextClose) {
  // The settings folder would lie under a file: it can't be made.
  testsupport::WriteTextFile(Dir.Path() / "file", "");
  const std::string file = (Dir.Path() / "file" / "sub" / "config_unibridge.xml").string();
  for (const bool byStop : {false, true}) {
    SCOPED_TRACE(byStop ? "stop request" : "the window's close");
    StartOnLoopback();
    Window->Model.ConfigFileName = file;
    Window->tmrStatus->start();
    if (byStop) {
      Window->CloseForStop();
      EXPECT_FALSE(Window->isVisible());
      EXPECT_TRUE(Window->Model.SettingsSaveFailed());
      continue;
    }
    Window->close();
    EXPECT_TRUE(Window->Model.Closed());
    ASSERT_TRUE(Window->isVisible());
    EXPECT_EQ(Window->windowTitle().toStdString(), "Orvane Pallador - settings not saved");
    EXPECT_EQ(Window->lbInputStatus->text().toStdString(), "Settings not saved: " + file);
    EXPECT_FALSE(Window->tmrStatus->isActive());  // no refresh writes over it
    Window->close();
    EXPECT_FALSE(Window->isVisible());
  }
}

TEST_F(MainWindow, ClicksAndKeysThatChangeNoBoxDoNothing) {
  StartOnLoopback();
  QTest::mouseClick(List().viewport(), Qt::LeftButton, {}, testsupport::CellCentre(List(), 2, 1));
  EXPECT_EQ(SelectedRow(), 2);
  EXPECT_EQ(Window->Model.SelectedRow(), 2);
  // The strip right of the last column holds no cell.
  const QPoint empty(List().viewport()->width() - 1, testsupport::CellCentre(List(), 2, 1).y());
  ASSERT_FALSE(List().indexAt(empty).isValid());
  QTest::mouseClick(List().viewport(), Qt::LeftButton, {}, empty);
  QTest::keyClick(&List(), Qt::Key_A);
  QTest::keyClick(&List(), Qt::Key_Down);
  EXPECT_EQ(Reconnects(), 0);
  for (int s = 1; s <= 16; ++s) EXPECT_FALSE(Slot(s).Active);
}

TEST_F(MainWindow, EnterOpensNoDialogAndPressesNoButton) {
  StartOnLoopback();
  testsupport::TModalDriver driver([](TfrmConfigPort& d) { d.done(-1); });
  for (const QPushButton* button : Window->findChildren<QPushButton*>()) {
    EXPECT_FALSE(button->isDefault()) << button->text().toStdString();
    EXPECT_FALSE(button->autoDefault()) << button->text().toStdString();
  }
  QTest::mouseClick(List().viewport(), Qt::LeftButton, {}, testsupport::CellCentre(List(), 3, 2));
  ASSERT_EQ(SelectedRow(), 3);
  struct Key {
    Qt::Key Code;
    Qt::KeyboardModifiers Modifiers;
  };
  for (QWidget* target :
       std::initializer_list<QWidget*>{&List(), Window->btInput, Window->btReconnectOutputs}) {
    target->setFocus();
    for (const Key key : {Key{Qt::Key_Return, {}}, Key{Qt::Key_Enter, Qt::KeypadModifier}}) {
      QTest::keyClick(target, key.Code, key.Modifiers);
    }
  }
  QCoreApplication::processEvents();
  EXPECT_FALSE(driver.Ran());
  EXPECT_EQ(Reconnects(), 0);
  EXPECT_EQ(Slot(0).Port, kInputIP);
  for (int s = 1; s <= 16; ++s) EXPECT_FALSE(Slot(s).Active);
}

TEST_F(MainWindow, SpaceTogglesTheCurrentRowWhicheverCellIsCurrent) {
  StartOnLoopback();
  List().setFocus();
  List().setCurrentIndex(testsupport::Cell(List(), 4, 3));
  QTest::keyClick(&List(), Qt::Key_Space);
  EXPECT_TRUE(Ticked(4));
  EXPECT_TRUE(Slot(5).Active);
  EXPECT_EQ(Reconnects(), 1);
  QTest::keyClick(&List(), Qt::Key_Space);
  EXPECT_FALSE(Slot(5).Active);
  EXPECT_EQ(Reconnects(), 2);
}

TEST_F(MainWindow, APressOnABoxMakesItsRowCurrentBeforeTheBoxToggles) {
  StartOnLoopback();
  QTest::mouseClick(List().viewport(), Qt::LeftButton, {}, testsupport::CellCentre(List(), 9, 2));
  ASSERT_EQ(SelectedRow(), 9);

  ClickBox(4);
  EXPECT_EQ(SelectedRow(), 4);
  EXPECT_EQ(List().currentIndex().row(), 4);
  EXPECT_TRUE(Slot(5).Active);
  EXPECT_EQ(Reconnects(), 1);

  // Space now toggles the clicked row, not the one selected before.
  List().setFocus();
  QTest::keyClick(&List(), Qt::Key_Space);
  EXPECT_FALSE(Slot(5).Active);
  EXPECT_FALSE(Slot(10).Active);
  EXPECT_FALSE(Ticked(9));

  // A double click on a box edits that box's row.
  int universe = -1;
  testsupport::TModalDriver driver([&universe](TfrmConfigPort& d) {
    universe = d.edUniverse->text().toInt();
    d.close();
  });
  const QPoint box = testsupport::CheckBoxCentre(List(), 6);
  QTest::mouseClick(List().viewport(), Qt::LeftButton, {}, box);
  QTest::mouseDClick(List().viewport(), Qt::LeftButton, {}, box);
  ASSERT_TRUE(QTest::qWaitFor([&] { return universe != -1; }, 2000));
  EXPECT_EQ(universe, 6);
  EXPECT_EQ(SelectedRow(), 6);
}

TEST_F(MainWindow, DoubleClickOnTheEmptyAreaEditsOnlyASelectedRow) {
  StartOnLoopback();
  const QPoint empty(List().viewport()->width() - 1, testsupport::CellCentre(List(), 7, 1).y());
  {
    testsupport::TModalDriver driver([](TfrmConfigPort& d) { d.done(-1); });
    QTest::mouseClick(List().viewport(), Qt::LeftButton, {}, testsupport::CellCentre(List(), 7, 1));
    QTest::mouseClick(List().viewport(), Qt::LeftButton, {}, empty);  // clears the selection
    EXPECT_EQ(Window->Model.SelectedRow(), -1);
    QTest::mouseDClick(List().viewport(), Qt::LeftButton, {}, empty);
    QCoreApplication::processEvents();
    EXPECT_FALSE(driver.Ran());
  }
  // The same double click with a row selected edits that row.
  int universe = -1;
  testsupport::TModalDriver driver([&universe](TfrmConfigPort& d) {
    universe = d.edUniverse->text().toInt();
    d.close();
  });
  List().setCurrentItem(List().topLevelItem(7));
  QTest::mouseDClick(List().viewport(), Qt::LeftButton, {}, empty);
  EXPECT_TRUE(QTest::qWaitFor([&] { return universe == 7; }, 2000));
}

TEST_F(MainWindow, OkInTheRowDialogShowsTheAddressAndReselectsTheRow) {
  StartOnLoopback();
  for (const int row : {0, 9}) {
    SCOPED_TRACE(row);
    const QString address = QString("127.0.6.%1").arg(50 + row);
    testsupport::TModalDriver driver([&](TfrmConfigPort& d) {
      EXPECT_EQ(d.edUniverse->text(), QString::number(row));
      EXPECT_EQ(d.edBindIP->text(), kBindIP);
      EXPECT_EQ(d.edDestinationIP->text(), kDestinationIP);
      EXPECT_TRUE(d.btOk->isEnabled());
      d.edDestinationIP->selectAll();
      QTest::keyClicks(d.edDestinationIP, address);
      QTest::mouseClick(d.btOk, Qt::LeftButton);
    });
    const QPoint cell = testsupport::CellCentre(List(), row, 2);
    QTest::mouseClick(List().viewport(), Qt::LeftButton, {}, cell);
    QTest::mouseDClick(List().viewport(), Qt::LeftButton, {}, cell);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return driver.Ran() && !QApplication::activeModalWidget(); }, 3000));
    EXPECT_EQ(Slot(row + 1).Destination, address.toStdString());
    EXPECT_EQ(CellText(row, 4), address.toStdString());
    EXPECT_EQ(SelectedRow(), row);
    EXPECT_EQ(List().currentIndex().row(), row);
  }
}

TEST_F(MainWindow, TheInputButtonOpensTheDialogInInputMode) {
  StartOnLoopback();
  testsupport::TModalDriver driver([](TfrmConfigPort& d) {
    for (QWidget* hidden : std::initializer_list<QWidget*>{d.lbUniverse, d.edUniverse,
                                                           d.lbDestinationIP, d.edDestinationIP}) {
      EXPECT_TRUE(hidden->isHidden()) << hidden->metaObject()->className();
    }
    EXPECT_EQ(d.edBindIP->text(), kInputIP);
    EXPECT_FALSE(d.btOk->isEnabled());
    d.edBindIP->selectAll();
    QTest::keyClicks(d.edBindIP, kForeignIP);
    QTest::keyClick(d.edBindIP, Qt::Key_Return);
  });
  QTest::mouseClick(Window->btInput, Qt::LeftButton);
  ASSERT_TRUE(driver.Ran());
  EXPECT_EQ(Slot(0).Port, kForeignIP);
  EXPECT_EQ(Window->btInput->text(), "Input: 198.51.100.1");
}

TEST_F(MainWindow, StopRequestWithTheDialogOpenClosesBothAndSaves) {
  StartOnLoopback();
  testsupport::TModalDriver driver([](TfrmConfigPort& d) {
    QTest::keyClicks(d.edBindIP, "9");
    CloseMainWindow();
  });
  QTest::mouseClick(Window->btInput, Qt::LeftButton);
  ASSERT_TRUE(driver.Ran());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Window->isVisible(); }, 2000));
  EXPECT_EQ(Slot(0).Port, kInputIP);  // the dialog was dismissed, not accepted
  pugi::xml_document saved;
  ASSERT_TRUE(saved.load_file(SettingsFile().c_str()));
  EXPECT_STREQ(InterfacesOf(saved).first_child().attribute("port").value(), kInputIP);
}

TEST_F(MainWindow, EscDoesNotCloseTheWindow) {
  Start(std::nullopt);
  QTest::keyClick(Window.get(), Qt::Key_Escape);
  QTest::keyClick(&List(), Qt::Key_Escape);
  QCoreApplication::processEvents();
  EXPECT_TRUE(Window->isVisible());
  EXPECT_FALSE(std::filesystem::exists(SettingsFile()));  // FormClose has not run
}

TEST_F(MainWindow, StatusTimerRefreshesOnItsOwn) {
  StartOnLoopback();
  EXPECT_EQ(Window->tmrStatus->interval(), 1000);
  Window->tmrStatus->start();
  Window->lbInputStatus->setText("stale");
  EXPECT_TRUE(QTest::qWaitFor([&] { return Window->lbInputStatus->text().isEmpty(); }, 2500));
}

TEST_F(MainWindow, SixteenRowsFillTheListWithoutScrolling) {
  StartOnLoopback();
  EXPECT_FALSE(List().verticalScrollBar()->isVisible());
  EXPECT_FALSE(List().horizontalScrollBar()->isVisible());
  const QRect viewport = List().viewport()->rect();
  for (int r = 0; r < 16; ++r) {
    EXPECT_TRUE(viewport.contains(List().visualRect(testsupport::Cell(List(), r, 5)))) << r;
  }
  // As in the look: the header is 21 px with its frame lines, and rows of
  // 17 px reach down to the list's frame, with no empty band under the last.
  const QRect last = List().visualRect(testsupport::Cell(List(), 15, 0));
  EXPECT_EQ(last.height(), 17);
  EXPECT_EQ(last.bottom(), viewport.bottom());
  EXPECT_EQ(List().viewport()->geometry().top(), 1 + 21) << "header " << List().header()->height();
}

// A colour of the model as the pixel Qt draws.
QRgb Pixel(TRgb Colour) {
  return ToQColor(Colour).rgb() & 0xffffff;
}

// How many pixels of a viewport row, across the list, have the focus mark's colour.
int FocusPixels(const QImage& Image, int Y) {
  int count = 0;
  for (int x = 0; x < Image.width(); ++x) {
    if ((Image.pixel(x, Y) & 0xffffff) == Pixel(garnet::kFocusMark)) ++count;
  }
  return count;
}

// Both windows as the form states them: the client sizes, every control in its
// box, drawn in the Garnet colours. In each window's own picture, the box's left
// edge has the control's edge colour (a field's the focus frame while it has the
// focus) and the pixel left of it the window's surface; inside, the control's
// text is drawn in its text colour.
TEST_F(MainWindow, EveryControlSitsInItsBoxInTheGarnetColours) {
  StartOnLoopback();
  Window->lbInputStatus->setText("status");
  List().setFocus();  // no button of the main window draws its focus border
  TPortDialogModel model = TPortDialogModel::UniverseMode(4, kBindIP, kDestinationIP);
  TfrmConfigPort dialog(Window.get(), model);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  dialog.edBindIP->setFocus();
  EXPECT_EQ(Window->size(), ToQSize(kMainWindowForm.Client));
  EXPECT_EQ(dialog.size(), ToQSize(kPortDialogForm.Client));

  using namespace garnet;
  const struct {
    const char* Name;
    QWidget* Control;
    TBox Box;
    TRgb Edge;
    TRgb Ink;
  } controls[] = {
      {"btInput", Window->btInput, kMainWindowForm.btInput, kButtonBorder, kButtonText},
      {"btReconnectOutputs", Window->btReconnectOutputs, kMainWindowForm.btReconnectOutputs,
       kButtonBorder, kButtonText},
      {"ckUniverses", Window->ckUniverses, kMainWindowForm.ckUniverses, kFrame, kText},
      {"sLabel1", Window->sLabel1, kMainWindowForm.sLabel1, kSurface, kText},
      {"lbInputStatus", Window->lbInputStatus, kMainWindowForm.lbInputStatus, kSurface, kText},
      {"lbUniverse", dialog.lbUniverse, kPortDialogForm.lbUniverse, kSurface, kText},
      {"edUniverse", dialog.edUniverse, kPortDialogForm.edUniverse, kDisabledFrame, kDisabledText},
      {"edBindIP", dialog.edBindIP, kPortDialogForm.edBindIP, kFocusFrame, kText},
      {"sLabel2", dialog.sLabel2, kPortDialogForm.sLabel2, kSurface, kText},
      {"edDestinationIP", dialog.edDestinationIP, kPortDialogForm.edDestinationIP, kFrame, kText},
      {"lbDestinationIP", dialog.lbDestinationIP, kPortDialogForm.lbDestinationIP, kSurface, kText},
      {"btOk", dialog.btOk, kPortDialogForm.btOk, kButtonBorder, kButtonText},
  };
  // Text in whole pixels of its colour, with no smoothed edges.
  for (const auto& c : controls) {
    QFont font = c.Control->font();
    font.setStyleStrategy(QFont::NoAntialias);
    c.Control->setFont(font);
  }
  const QImage mainImage = Window->grab().toImage();
  const QImage dialogImage = dialog.grab().toImage();
  for (const auto& c : controls) {
    SCOPED_TRACE(c.Name);
    const QRect box = ToQRect(c.Box);
    EXPECT_EQ(c.Control->geometry(), box);
    const QImage& image = c.Control->window() == &dialog ? dialogImage : mainImage;
    const int middle = box.top() + box.height() / 2;
    EXPECT_EQ(image.pixel(box.left(), middle) & 0xffffff, Pixel(c.Edge));
    EXPECT_EQ(image.pixel(box.left() - 1, middle) & 0xffffff, Pixel(kSurface));
    int inked = 0;
    for (int y = box.top() + 2; y < box.bottom() - 1; ++y) {
      for (int x = box.left() + 2; x < box.right() - 1; ++x) {
        if ((image.pixel(x, y) & 0xffffff) == Pixel(c.Ink)) ++inked;
      }
    }
    EXPECT_GT(inked, 0);
  }
}

TEST_F(MainWindow, TheCurrentRowIsOutlinedWhileTheListHasTheFocus) {
  StartOnLoopback();
  Window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
  const auto rowEdges = [this](int Row) {
    const QRect cell = List().visualRect(testsupport::Cell(List(), Row, 0));
    return std::pair{cell.top(), cell.bottom()};
  };
  const int width = List().viewport()->width();

  // Tabbed into with nothing selected: row 0 is current and outlined.
  Window->btReconnectOutputs->setFocus();
  QTest::keyClick(Window->btReconnectOutputs, Qt::Key_Tab);
  ASSERT_TRUE(List().hasFocus());
  ASSERT_EQ(SelectedRow(), -1);
  QImage image = List().viewport()->grab().toImage();
  EXPECT_GT(FocusPixels(image, rowEdges(0).first), width * 9 / 10);
  EXPECT_GT(FocusPixels(image, rowEdges(0).second), width * 9 / 10);

  // On the selected row as well, and only there.
  QTest::mouseClick(List().viewport(), Qt::LeftButton, {}, testsupport::CellCentre(List(), 9, 2));
  image = List().viewport()->grab().toImage();
  EXPECT_GT(FocusPixels(image, rowEdges(9).first), width * 9 / 10);
  EXPECT_GT(FocusPixels(image, rowEdges(9).second), width * 9 / 10);
  EXPECT_EQ(FocusPixels(image, rowEdges(0).first), 0);

  // Not while another control has the focus.
  Window->btInput->setFocus();
  image = List().viewport()->grab().toImage();
  for (int y = 0; y < image.height(); ++y) EXPECT_EQ(FocusPixels(image, y), 0) << y;
}

TEST_F(MainWindow, ListTextIsGreyGreenOnBlack) {
  StartOnLoopback();
  QFont font = List().font();
  font.setStyleStrategy(QFont::NoAntialias);
  List().setFont(font);
  List().clearSelection();
  List().setCurrentIndex({});
  const QImage image = List().viewport()->grab().toImage();
  const QRect cell = List().visualRect(testsupport::Cell(List(), 1, 1)).adjusted(2, 2, -2, -2);
  QSet<QRgb> colours;
  for (int y = cell.top(); y <= cell.bottom(); ++y) {
    for (int x = cell.left(); x <= cell.right(); ++x) colours.insert(image.pixel(x, y) & 0xffffff);
  }
  EXPECT_EQ(colours, (QSet<QRgb>{Pixel(garnet::kListBackground), Pixel(garnet::kText)}));
}

}  // namespace
}  // namespace pallador
