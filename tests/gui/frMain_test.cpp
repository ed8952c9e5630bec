/*
 * Drives the main window with GoogleTest and QTest. The MainWindow fixture points the app path at
 * a temporary folder, may write a settings file there, creates the window and counts every clicked
 * signal of the reconnect button. Tests click boxes, cells and buttons in the universe list, and
 * either set ShowModal to a function that edits the row dialog and returns a result, or run the
 * real dialog under TModalDriver. They then check the slots in InterfacesInfo, the list's cell
 * texts, the settings file written at close, and datagrams that TUdpPeer nodes receive on
 * loopback. The look tests grab the list's viewport and count pixel colours.
 */
#include "app/frMain.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>
#include <optional>
#include <pugixml.hpp>
#include <utility>

#include "app/AppPath.h"
#include "app/GarnetTheme.h"
#include "app/frConfigPort.h"
#include "support/SettingsFile.h"
#include "support/UdpPeer.h"
#include "gui/GuiDriver.h"

namespace pallador {
namespace {

using namespace std::chrono_literals;
using testsupport::SlotsOn;
using testsupport::TSlotSettings;

// gui_test's own loopback addresses.
constexpr const char* kInputIP = "127.0.6.1";
constexpr const char* kBindIP = "127.0.6.2";
constexpr const char* kDestinationIP = "127.0.6.3";
// A second destination: a node listening here shows when outputs switch to the new address.
constexpr const char* kOtherDestinationIP = "127.0.6.4";
// Not an address of this machine: binding it fails (nothing is sent).
constexpr const char* kForeignIP = "198.51.100.1";

// The size of the next datagram that Node receives within two seconds; 0 for none.
std::size_t SizeOfNext(testsupport::TUdpPeer& Node) {
  // 530 bytes, the size the tests expect, is an 18-byte header followed by 512 channel levels.
  const std::optional<testsupport::TDatagram> datagram = Node.Receive(std::chrono::seconds(2));
  return datagram ? datagram->Bytes.size() : 0;
}

// The status column shows "Error, socket not available" for a row whose port could not be opened,
// and is empty otherwise.
constexpr int kStatusColumn = 5;

class MainWindow : public ::testing::Test {
 protected:
  // Set before any window exists, so the settings file is read from, and written to, the temporary
  // folder.
  void SetUp() override { SetAppPath(Dir.Path().string() + "/"); }
  // The window goes first, while the temporary folder still exists.
  void TearDown() override { Window.reset(); }

  std::filesystem::path SettingsPath() const { return Dir.Path() / "config_unibridge.xml"; }

  // Starts the program's window on these settings (none: no settings file).
  void Start(const std::optional<std::vector<TSlotSettings>>& Slots) {
    // Without Slots no file is written here, so a file the test wrote itself is what the window
    // loads.
    if (Slots) testsupport::WriteTextFile(SettingsPath(), testsupport::SettingsXml(*Slots));
    Window = CreateMainWindow();
    // Connected after creation; ticking a box in the list also makes the window emit clicked, so
    // Reconnects counts those reconnects too.
    QObject::connect(Window->btReconnectOutputs, &QPushButton::clicked, [this] { ++Reconnects; });
    Window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  }
  void StartOnLoopback() { Start(SlotsOn(kInputIP, kBindIP, kDestinationIP)); }

  QTreeWidget& List() { return *Window->ckUniverses; }
  // Slot 0 is the input and slots 1 to 16 the outputs, so list row r is Slot(r + 1).
  TInterfaceInfo& Slot(int Index) { return Window->InterfacesInfo->Slot(Index); }
  std::string CellText(int Row, int Column) {
    return List().topLevelItem(Row)->text(Column).toStdString();
  }
  bool Ticked(int Row) { return List().topLevelItem(Row)->checkState(0) == Qt::Checked; }
  // A click at the centre of a row's check box, in viewport coordinates.
  void ClickBox(int Row) {
    QTest::mouseClick(List().viewport(), Qt::LeftButton, {},
                      testsupport::CheckBoxCentre(List(), Row));
  }
  // -1 when nothing is selected, otherwise the row of the first selected item.
  int SelectedRow() {
    const auto selected = List().selectedItems();
    return selected.isEmpty() ? -1 : List().indexOfTopLevelItem(selected.first());
  }

  testsupport::TTempDir Dir;
  std::unique_ptr<TfrmMain> Window;
  int Reconnects = 0;
};

// With either element missing this is an empty node, whose attribute values read as empty strings.
pugi::xml_node InterfacesOf(const pugi::xml_document& Document) {
  return Document.child("config").child("interfaces");
}

// Each unusable file (absent, cut off, one slot short or rooted wrongly) makes the window start
// from the defaults, with universes 0 to 15 and nothing active, and the close writes all 17 slots.
TEST_F(MainWindow, UnusableSettingsStartFromDefaultsAndAreRewrittenAtClose) {
  struct Case {
    const char* Name;
    std::optional<std::string> File;
  };
  std::vector<TSlotSettings> sixteen = SlotsOn(kInputIP, kBindIP, kDestinationIP);
  // Of the 17 entries (input plus 16 outputs), one is dropped, so the file holds one slot too few.
  sixteen.pop_back();
  const Case cases[] = {
      {"missing", std::nullopt},
      {"malformed", "<config><interfaces><interface port=\"127.0.6.1\""},
      {"sixteen settings", testsupport::SettingsXml(sixteen)},
      {"no config element", "<settings/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The previous case's close rewrote the file, so it is removed before each case writes its
    // own.
    std::filesystem::remove(SettingsPath());
    if (c.File) testsupport::WriteTextFile(SettingsPath(), *c.File);
    Start(std::nullopt);

    EXPECT_EQ(Window->btInput->text().toStdString(), "Input: 2.0.0.10");
    ASSERT_EQ(List().topLevelItemCount(), 16);
    for (int r = 0; r < 16; ++r) {
      EXPECT_EQ(CellText(r, 1), "Art-Net");
      EXPECT_EQ(CellText(r, 2), std::to_string(r));
      EXPECT_EQ(CellText(r, 3), "192.168.0.10");
      EXPECT_EQ(CellText(r, 4), "192.168.0.30");
      EXPECT_FALSE(Ticked(r));
    }
    // Only the input gets a port; 2.0.0.10 is not an address of this machine.
    EXPECT_NE(Slot(0).InterfaceObject, nullptr);
    for (int s = 1; s <= 16; ++s) EXPECT_EQ(Slot(s).InterfaceObject, nullptr);
    EXPECT_EQ(Window->lbInputStatus->text().toStdString(), "Error, socket not available");

    Window->close();
    pugi::xml_document saved;
    ASSERT_TRUE(saved.load_file(SettingsPath().c_str()));
    const pugi::xml_node interfaces = InterfacesOf(saved);
    EXPECT_EQ(std::distance(interfaces.begin(), interfaces.end()), 17);
    const pugi::xml_node input = interfaces.first_child();
    EXPECT_STREQ(input.attribute("port").value(), "2.0.0.10");
    EXPECT_STREQ(input.attribute("isinput").value(), "True");
    const pugi::xml_node last = interfaces.last_child();
    EXPECT_STREQ(last.attribute("universe").value(), "15");
    EXPECT_STREQ(last.attribute("active").value(), "False");
    // Reset so that the next case's Start builds a fresh window.
    Window.reset();
  }
}

// A processing instruction named "interfaces" before the element is not the
// slot list: the saved slots load, and the close writes them back beside it.
TEST_F(MainWindow, ProcessingInstructionNamedInterfacesIsNotTheSlotList) {
  const std::string settings = testsupport::SettingsXml(SlotsOn(kInputIP, kBindIP, kDestinationIP));
  // The instruction is inserted right after the root's start tag, ahead of the real interfaces
  // element.
  testsupport::WriteTextFile(
      SettingsPath(), "<config><?interfaces x?>" + settings.substr(std::string("<config>").size()));
  Start(std::nullopt);
  EXPECT_EQ(Window->btInput->text().toStdString(), "Input: 127.0.6.1");
  Window->close();
  const std::string written = testsupport::ReadTextFile(SettingsPath());
  EXPECT_EQ(written.rfind("<config><?interfaces x?><interfaces><interface port=\"127.0.6.1\"", 0),
            0U)
      << written;
}

TEST_F(MainWindow, ClosingWithoutChangesStillRewritesTheFile) {
  const std::string indented = "<config>\n  <interfaces>\n" +
                               testsupport::SettingsXml(SlotsOn(kInputIP, kBindIP, kDestinationIP))
                                   .substr(std::string("<config><interfaces>").size());
  testsupport::WriteTextFile(SettingsPath(), indented);
  Start(std::nullopt);
  EXPECT_EQ(Window->btInput->text().toStdString(), "Input: 127.0.6.1");
  Window->close();
  const std::string written = testsupport::ReadTextFile(SettingsPath());
  // The saved text holds no newline, so the close writes the file anew rather than keeping the
  // loaded layout.
  EXPECT_EQ(written.find('\n'), std::string::npos) << written;
  pugi::xml_document saved;
  ASSERT_TRUE(saved.load_string(written.c_str()));
  EXPECT_STREQ(InterfacesOf(saved).first_child().attribute("port").value(), kInputIP);
}

TEST_F(MainWindow, CloseSavesWhatWasChangedInTheWindow) {
  StartOnLoopback();
  ClickBox(2);
  // ShowModal is replaced, so no dialog appears: the edit is made and Accepted returned at once.
  Window->ShowModal = [](TfrmConfigPort& Dialog) {
    Dialog.edDestinationIP->setText(kOtherDestinationIP);
    return int{QDialog::Accepted};
  };
  // Row 4 is slot 5, which is elements[5]; the ticked row 2 is elements[3]; elements[4], the row
  // between, must stay inactive.
  List().setCurrentItem(List().topLevelItem(4));
  Window->ckUniversesDblClick();
  Window->close();

  pugi::xml_document saved;
  ASSERT_TRUE(saved.load_file(SettingsPath().c_str()));
  std::vector<pugi::xml_node> elements(InterfacesOf(saved).begin(), InterfacesOf(saved).end());
  ASSERT_EQ(elements.size(), 17u);
  EXPECT_STREQ(elements[3].attribute("active").value(), "True");
  EXPECT_STREQ(elements[5].attribute("destination").value(), kOtherDestinationIP);
  EXPECT_STREQ(elements[4].attribute("active").value(), "False");
}

// Close still hides the window, and the failed save creates no folder.
TEST_F(MainWindow, ASettingsFileThatCantBeWrittenDoesNotStopTheClose) {
  // Root writes anywhere: a folder that does not exist is what can't be written here.
  const std::filesystem::path missing = Dir.Path() / "missing";
  SetAppPath(missing.string() + "/");
  Start(std::nullopt);
  EXPECT_EQ(Window->btInput->text().toStdString(), "Input: 2.0.0.10");
  Window->close();
  EXPECT_FALSE(Window->isVisible());
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(MainWindow, TickingAndUntickingRowsReconnectOnceEachAndShowStatus) {
  std::vector<TSlotSettings> settings = SlotsOn(kInputIP, kBindIP, kDestinationIP);
  // Row 5's output binds an address this machine lacks, so ticking it shows an error.
  settings[6].Port = kForeignIP;
  Start(settings);
  // Empty because the input's port opened.
  EXPECT_EQ(Window->lbInputStatus->text().toStdString(), "");

  ClickBox(5);
  EXPECT_TRUE(Slot(6).Active);
  EXPECT_EQ(Reconnects, 1);
  EXPECT_EQ(CellText(5, kStatusColumn), "Error, socket not available");

  ClickBox(3);
  EXPECT_TRUE(Slot(4).Active);
  EXPECT_EQ(Reconnects, 2);
  EXPECT_NE(Slot(4).InterfaceObject, nullptr);
  EXPECT_EQ(CellText(3, kStatusColumn), "");

  ClickBox(5);
  EXPECT_FALSE(Slot(6).Active);
  EXPECT_EQ(Reconnects, 3);
  EXPECT_EQ(CellText(5, kStatusColumn), "");
  // Unticking removes the row's port as well as its error.
  EXPECT_EQ(Slot(6).InterfaceObject, nullptr);
}

// A click on a cell only selects it; a click on the empty strip and the A and Down keys toggle
// nothing either.
TEST_F(MainWindow, ClicksAndKeysThatChangeNoBoxDoNothing) {
  StartOnLoopback();
  QTest::mouseClick(List().viewport(), Qt::LeftButton, {}, testsupport::CellCentre(List(), 2, 1));
  EXPECT_EQ(SelectedRow(), 2);
  // The strip right of the last column holds no cell.
  const QPoint empty(List().viewport()->width() - 1, testsupport::CellCentre(List(), 2, 1).y());
  ASSERT_FALSE(List().indexAt(empty).isValid());
  QTest::mouseClick(List().viewport(), Qt::LeftButton, {}, empty);
  QTest::keyClick(&List(), Qt::Key_A);
  QTest::keyClick(&List(), Qt::Key_Down);
  EXPECT_EQ(Reconnects, 0);
  for (int s = 1; s <= 16; ++s) EXPECT_FALSE(Slot(s).Active);
}

TEST_F(MainWindow, EnterOpensNoDialogAndPressesNoButton) {
  StartOnLoopback();
  int dialogs = 0;
  Window->ShowModal = [&dialogs](TfrmConfigPort&) {
    ++dialogs;
    return int{QDialog::Accepted};
  };
  // No button is default or auto-default, so Return cannot press one.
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
  for (QWidget* target : std::initializer_list<QWidget*>{&List(), Window->btInput,
                                                         Window->btReconnectOutputs}) {
    target->setFocus();
    // Return on the main keyboard and Enter on the keypad, sent to the list and to both buttons.
    for (const Key key : {Key{Qt::Key_Return, {}}, Key{Qt::Key_Enter, Qt::KeypadModifier}}) {
      QTest::keyClick(target, key.Code, key.Modifiers);
    }
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(dialogs, 0);
  EXPECT_EQ(Reconnects, 0);
  EXPECT_EQ(Slot(0).Port, kInputIP);
  for (int s = 1; s <= 16; ++s) EXPECT_FALSE(Slot(s).Active);
}

TEST_F(MainWindow, SpaceTogglesTheCurrentRowWhicheverCellIsCurrent) {
  StartOnLoopback();
  List().setFocus();
  // Column 3 is not the box column, yet Space toggles row 4, which is slot 5.
  List().setCurrentIndex(testsupport::Cell(List(), 4, 3));
  QTest::keyClick(&List(), Qt::Key_Space);
  EXPECT_TRUE(Ticked(4));
  EXPECT_TRUE(Slot(5).Active);
  EXPECT_EQ(Reconnects, 1);
  QTest::keyClick(&List(), Qt::Key_Space);
  EXPECT_FALSE(Slot(5).Active);
  EXPECT_EQ(Reconnects, 2);
}

TEST_F(MainWindow, APressOnABoxMakesItsRowCurrentBeforeTheBoxToggles) {
  StartOnLoopback();
  QTest::mouseClick(List().viewport(), Qt::LeftButton, {}, testsupport::CellCentre(List(), 9, 2));
  ASSERT_EQ(SelectedRow(), 9);

  // The press moves the selection and current index to row 4 before the box toggles.
  ClickBox(4);
  EXPECT_EQ(SelectedRow(), 4);
  EXPECT_EQ(List().currentIndex().row(), 4);
  EXPECT_TRUE(Slot(5).Active);
  EXPECT_EQ(Reconnects, 1);

  // Space now toggles the clicked row, not the one selected before.
  List().setFocus();
  // Space now acts on row 4 and turns slot 5 off again; row 9 stays untouched.
  QTest::keyClick(&List(), Qt::Key_Space);
  EXPECT_FALSE(Slot(5).Active);
  EXPECT_FALSE(Slot(10).Active);
  EXPECT_FALSE(Ticked(9));

  // A double click on a box edits that box's row.
  int universe = -1;
  Window->ShowModal = [&universe](TfrmConfigPort& Dialog) {
    universe = Dialog.edUniverse->text().toInt();
    return int{QDialog::Rejected};
  };
  const QPoint box = testsupport::CheckBoxCentre(List(), 6);
  QTest::mouseClick(List().viewport(), Qt::LeftButton, {}, box);
  QTest::mouseDClick(List().viewport(), Qt::LeftButton, {}, box);
  // Waits up to two seconds for ShowModal to run for the double-clicked row.
  ASSERT_TRUE(QTest::qWaitFor([&] { return universe != -1; }, 2000));
  EXPECT_EQ(universe, 6);
  EXPECT_EQ(SelectedRow(), 6);
}

TEST_F(MainWindow, DoubleClickWithoutSelectedRowOpensNoDialog) {
  StartOnLoopback();
  int dialogs = 0;
  Window->ShowModal = [&dialogs](TfrmConfigPort&) {
    ++dialogs;
    return int{QDialog::Rejected};
  };
  // With nothing selected, neither the double click on the empty strip nor a direct call opens a
  // dialog.
  const QPoint empty(List().viewport()->width() - 1, testsupport::CellCentre(List(), 7, 1).y());
  QTest::mouseClick(List().viewport(), Qt::LeftButton, {}, empty);
  QTest::mouseDClick(List().viewport(), Qt::LeftButton, {}, empty);
  QCoreApplication::processEvents();
  Window->ckUniversesDblClick();
  EXPECT_EQ(dialogs, 0);

  // The same double click with a row selected edits that row.
  List().setCurrentItem(List().topLevelItem(7));
  // Once row 7 is selected, the same double click on the empty strip opens its dialog.
  QTest::mouseDClick(List().viewport(), Qt::LeftButton, {}, empty);
  EXPECT_TRUE(QTest::qWaitFor([&] { return dialogs == 1; }, 2000));
}

TEST_F(MainWindow, OkInTheRowDialogShowsTheAddressAndReselectsTheRow) {
  StartOnLoopback();
  for (const int row : {0, 9}) {
    SCOPED_TRACE(row);
    const QString address = QString("127.0.6.%1").arg(50 + row);
    testsupport::TModalDriver driver([&](TfrmConfigPort& d) {
      EXPECT_EQ(d.edUniverse->text(), QString::number(row));
      EXPECT_TRUE(d.btOk->isEnabled());
      d.edDestinationIP->selectAll();
      QTest::keyClicks(d.edDestinationIP, address);
      QTest::mouseClick(d.btOk, Qt::LeftButton);
    });
    const QPoint cell = testsupport::CellCentre(List(), row, 2);
    QTest::mouseClick(List().viewport(), Qt::LeftButton, {}, cell);
    QTest::mouseDClick(List().viewport(), Qt::LeftButton, {}, cell);
    // Waits until the driver has run and no modal widget remains, so the row update after OK has
    // finished.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return driver.Ran() && !QApplication::activeModalWidget(); }, 3000));
    // The change lands on Slot(row + 1) and in cell 4, and the row is selected again, with no
    // reconnect.
    EXPECT_EQ(Slot(row + 1).Destination, address.toStdString());
    EXPECT_EQ(CellText(row, 4), address.toStdString());
    EXPECT_EQ(SelectedRow(), row);
  }
  EXPECT_EQ(Reconnects, 0);
}

TEST_F(MainWindow, ClosingEitherDialogWithoutOkChangesNothing) {
  StartOnLoopback();
  List().setCurrentItem(List().topLevelItem(2));
  // Row 2's dialog, then the input dialog; the input dialog hides its destination field, so the
  // driver edits that field only when it is shown.
  const std::function<void()> opens[] = {[this] { Window->ckUniversesDblClick(); },
                                         [this] { Window->btInputClick(); }};
  for (const auto& open : opens) {
    testsupport::TModalDriver driver([](TfrmConfigPort& d) {
      d.edBindIP->setText("127.0.6.99");
      if (!d.edDestinationIP->isHidden()) d.edDestinationIP->setText("127.0.6.98");
      d.close();
    });
    open();
    EXPECT_TRUE(driver.Ran());
  }
  EXPECT_EQ(Slot(0).Port, kInputIP);
  EXPECT_EQ(Slot(3).Port, kBindIP);
  EXPECT_EQ(Slot(3).Destination, kDestinationIP);
  EXPECT_EQ(Window->btInput->text().toStdString(), "Input: 127.0.6.1");
  EXPECT_EQ(CellText(2, 3), kBindIP);
  EXPECT_EQ(CellText(2, 4), kDestinationIP);
}

TEST_F(MainWindow, InputDialogChangesTheAddressButNotThePortUntilReconnect) {
  StartOnLoopback();
  testsupport::TModalDriver driver([](TfrmConfigPort& d) {
    EXPECT_TRUE(d.edDestinationIP->isHidden());
    // A stored address that has not been edited leaves OK disabled, as the input mode requires.
    EXPECT_FALSE(d.btOk->isEnabled());  // even though 127.0.6.1 is valid
    d.edBindIP->selectAll();
    QTest::keyClicks(d.edBindIP, kForeignIP);
    QTest::keyClick(d.edBindIP, Qt::Key_Return);
  });
  QTest::mouseClick(Window->btInput, Qt::LeftButton);
  ASSERT_TRUE(driver.Ran());
  EXPECT_EQ(Slot(0).Port, kForeignIP);
  EXPECT_EQ(Window->btInput->text().toStdString(), "Input: 198.51.100.1");
  // The new address is stored and shown at once, but the input's port is only reopened at the next
  // reconnect.
  EXPECT_EQ(Window->lbInputStatus->text().toStdString(), "");  // still listening on the old address

  QTest::mouseClick(Window->btReconnectOutputs, Qt::LeftButton);
  // The reconnect tries to bind the foreign address, which fails.
  EXPECT_EQ(Window->lbInputStatus->text().toStdString(), "Error, socket not available");
}

TEST_F(MainWindow, NewDestinationIsUsedFromTheNextReconnect) {
  testsupport::TUdpPeer oldNode(kDestinationIP, 6454);
  testsupport::TUdpPeer newNode(kOtherDestinationIP, 6454);
  std::vector<TSlotSettings> settings = SlotsOn(kInputIP, kBindIP, kDestinationIP);
  settings[1].Active = true;
  Start(settings);
  // The active row sends to the old node before anything is changed.
  ASSERT_EQ(SizeOfNext(oldNode), 530u);

  Window->ShowModal = [](TfrmConfigPort& Dialog) {
    Dialog.edDestinationIP->setText(kOtherDestinationIP);
    return int{QDialog::Accepted};
  };
  List().setCurrentItem(List().topLevelItem(0));
  Window->ckUniversesDblClick();
  EXPECT_EQ(CellText(0, 4), kOtherDestinationIP);
  oldNode.Drain();
  EXPECT_EQ(SizeOfNext(oldNode), 530u);
  // After the edit the old node still receives, and Drain shows that the new node got nothing
  // until the reconnect.
  EXPECT_EQ(newNode.Drain(), 0);

  QTest::mouseClick(Window->btReconnectOutputs, Qt::LeftButton);
  EXPECT_EQ(SizeOfNext(newNode), 530u);

  // Closed: the clock has stopped and the sockets are gone.
  Window->close();
  newNode.Drain();
  // 300 ms without a datagram after the close, once earlier ones are drained.
  EXPECT_FALSE(newNode.Receive(300ms));
}

TEST_F(MainWindow, ReconnectsWhileTheClockSends) {
  testsupport::TUdpPeer node(kDestinationIP, 6454);
  std::vector<TSlotSettings> settings = SlotsOn(kInputIP, kBindIP, kDestinationIP);
  for (int s = 1; s <= 16; ++s) settings[static_cast<std::size_t>(s)].Active = true;
  Start(settings);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // Up to 40 reconnects, 3 ms apart and capped at five seconds, while all 16 active rows keep
  // sending.
  for (int i = 0; i < 40 && std::chrono::steady_clock::now() < deadline; ++i) {
    Window->btReconnectOutputsClick();
    QTest::qWait(3);
  }
  node.Drain();
  EXPECT_EQ(SizeOfNext(node), 530u);
  // After the storm every row still sends and shows no status error.
  for (int r = 0; r < 16; ++r) EXPECT_EQ(CellText(r, kStatusColumn), "");
}

TEST_F(MainWindow, StopRequestWithTheDialogOpenClosesBothAndSaves) {
  StartOnLoopback();
  testsupport::TModalDriver driver([](TfrmConfigPort& d) {
    QTest::keyClicks(d.edBindIP, "9");
    // The stop request comes while the modal dialog is open and holds a typed "9".
    CloseMainWindow();
  });
  QTest::mouseClick(Window->btInput, Qt::LeftButton);
  ASSERT_TRUE(driver.Ran());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Window->isVisible(); }, 2000));
  EXPECT_EQ(Slot(0).Port, kInputIP);  // the dialog was dismissed, not accepted
  pugi::xml_document saved;
  ASSERT_TRUE(saved.load_file(SettingsPath().c_str()));
  // The saved file holds the old input address: the dialog's edit was dropped.
  EXPECT_STREQ(InterfacesOf(saved).first_child().attribute("port").value(), kInputIP);
}

TEST_F(MainWindow, EscDoesNotCloseTheWindow) {
  Start(std::nullopt);
  // Esc to both the window and the list.
  QTest::keyClick(Window.get(), Qt::Key_Escape);
  QTest::keyClick(&List(), Qt::Key_Escape);
  QCoreApplication::processEvents();
  EXPECT_TRUE(Window->isVisible());
  EXPECT_FALSE(std::filesystem::exists(SettingsPath()));  // FormClose has not run
}

TEST_F(MainWindow, StatusTimerRefreshesOnItsOwn) {
  StartOnLoopback();
  Window->lbInputStatus->setText("stale");
  // Nothing but the status timer clears the text, within 2.5 s.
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
  // 16 rows of 17 px fill the viewport exactly; the viewport starts below a 1 px frame and the 21
  // px header.
  EXPECT_EQ(List().viewport()->geometry().top(), 1 + 21) << "header " << List().header()->height();
}

// How many pixels of a viewport row, across the list, have the focus mark's colour.
int FocusPixels(const QImage& Image, int Y) {
  int count = 0;
  for (int x = 0; x < Image.width(); ++x) {
    // Alpha is masked off, so only the RGB of each pixel is compared.
    if ((Image.pixel(x, Y) & 0xffffff) == (GarnetFocusColour.rgb() & 0xffffff)) ++count;
  }
  return count;
}

TEST_F(MainWindow, TheCurrentRowIsOutlinedWhileTheListHasTheFocus) {
  StartOnLoopback();
  Window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
  // Top and bottom pixel rows of a list row, where the outline's lines fall.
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
  // An outline line covers more than 90% of the width; on a 400 px viewport that is over 360
  // focus-coloured pixels.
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
  // No row of the viewport holds any focus-coloured pixel.
  for (int y = 0; y < image.height(); ++y) EXPECT_EQ(FocusPixels(image, y), 0) << y;
}

TEST_F(MainWindow, ListTextIsGreyGreenOnBlack) {
  StartOnLoopback();
  QFont font = List().font();
  // Without antialiasing the glyphs add no blended colours, only the text colour.
  font.setStyleStrategy(QFont::NoAntialias);
  List().setFont(font);
  List().clearSelection();
  // No selection or current row, so no highlight or outline colours the cell.
  List().setCurrentIndex({});
  const QImage image = List().viewport()->grab().toImage();
  // Inset by 2 px on each side to keep the cell's borders out of the sample.
  const QRect cell = List().visualRect(testsupport::Cell(List(), 1, 1)).adjusted(2, 2, -2, -2);
  QSet<QRgb> colours;
  for (int y = cell.top(); y <= cell.bottom(); ++y) {
    for (int x = cell.left(); x <= cell.right(); ++x) colours.insert(image.pixel(x, y) & 0xffffff);
  }
  EXPECT_EQ(colours, (QSet<QRgb>{0x000000, 0x8b9989}));
}

}  // namespace
}  // namespace pallador
