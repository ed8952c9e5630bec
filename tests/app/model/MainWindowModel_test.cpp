#include "app/model/MainWindowModel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/model/AppPath.h"
#include "app/model/SettingsPath.h"
#include "platform/NextTick.h"
#include "platform/PeriodicTimer.h"
#include "support/SettingsFile.h"
#include "support/UDPPeer.h"
#include "support/Wait.h"

namespace pallador {
namespace {

using namespace std::chrono_literals;
using testsupport::SlotsOn;
using testsupport::TSlotSettings;

// app_test's own loopback addresses.
constexpr const char* kInputIP = "127.0.5.1";
constexpr const char* kBindIP = "127.0.5.2";
constexpr const char* kDestinationIP = "127.0.5.3";
constexpr const char* kOtherDestinationIP = "127.0.5.4";
// Not an address of this machine: binding it fails (nothing is sent).
constexpr const char* kForeignIP = "198.51.100.1";

// A window that keeps what the model asks it to show. The user in the port
// dialog is User: it edits the dialog's model and returns whether it closed with OK.
class TRecordingView : public TMainWindowView {
 public:
  void ShowTitle(const std::string& NewTitle) override { Title = NewTitle; }
  void ShowInputCaption(const std::string& Caption) override { InputCaption = Caption; }
  void ShowUniverseList(const TUniverseRows& NewRows, int NewSelectedRow) override {
    Rows = NewRows;
    SelectedRow = NewSelectedRow;
    ++ListBuilds;
  }
  void ShowInputStatus(const std::string& Text) override {
    InputStatus = Text;
    ++Refreshes;
  }
  void ShowRowStatus(int Row, const std::string& Text) override {
    Rows.at(static_cast<std::size_t>(Row)).Status = Text;
    ++CellWrites;
  }
  bool ShowPortDialog(TPortDialogModel& Dialog) override {
    ++Dialogs;
    return User ? User(Dialog) : false;
  }

  std::string Title;
  std::string InputCaption;
  TUniverseRows Rows;
  int SelectedRow = -2;
  std::string InputStatus;
  int ListBuilds = 0;
  // Status refreshes: every reconnect ends with one, so without the window
  // timer (a view's) they count the reconnects and the refresh after OK in a row's dialog.
  int Refreshes = 0;
  int CellWrites = 0;
  int Dialogs = 0;
  std::function<bool(TPortDialogModel&)> User;
};

class MainWindowModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAppPath(Dir.Path().string() + "/");
    SetSettingsPath("");
  }
  void TearDown() override { Model.reset(); }

  std::filesystem::path SettingsFile() const { return Dir.Path() / "config_unibridge.xml"; }

  // Starts the model on these settings (none: no settings file).
  void Start(const std::optional<std::vector<TSlotSettings>>& Slots) {
    if (Slots) testsupport::WriteTextFile(SettingsFile(), testsupport::SettingsXml(*Slots));
    Model = std::make_unique<TMainWindowModel>(View);
    Model->FormCreate();
    EXPECT_EQ(frmMain.load(), Model.get());
  }
  void StartOnLoopback() { Start(SlotsOn(kInputIP, kBindIP, kDestinationIP)); }

  TInterfaceInfo& Slot(int Index) { return Model->InterfacesInfo->Slot(Index); }
  const TUniverseRow& Row(int Index) { return View.Rows.at(static_cast<std::size_t>(Index)); }
  // The user toggles Row's box with the mouse: the box changes, then the click.
  void ClickBox(int Index) {
    Model->SetRowTicked(Index, !Row(Index).Ticked);
    View.Rows.at(static_cast<std::size_t>(Index)).Ticked = !Row(Index).Ticked;
    Model->ckUniversesClick();
  }
  void EditRow(int Index) {
    Model->SetSelectedRow(Index);
    Model->ckUniversesDblClick();
  }

  testsupport::TTempDir Dir;
  TRecordingView View;
  std::unique_ptr<TMainWindowModel> Model;
};

pugi::xml_node InterfacesOf(const pugi::xml_document& Document) {
  return Document.child("config").child("interfaces");
}

TEST_F(MainWindowModelTest, UnusableSettingsStartFromDefaultsAndAreRewrittenAtClose) {
  struct Case {
    const char* Name;
    std::optional<std::string> File;
  };
  std::vector<TSlotSettings> sixteen = SlotsOn(kInputIP, kBindIP, kDestinationIP);
  sixteen.pop_back();
  const Case cases[] = {
      {"missing", std::nullopt},
      {"malformed", "<config><interfaces><interface port=\"127.0.5.1\""},
      {"sixteen settings", testsupport::SettingsXml(sixteen)},
      {"no config element", "<settings/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove(SettingsFile());
    if (c.File) testsupport::WriteTextFile(SettingsFile(), *c.File);
    Start(std::nullopt);

    EXPECT_EQ(View.InputCaption, "Input: 2.0.0.10");
    EXPECT_EQ(Model->InputCaption(), "Input: 2.0.0.10");
    EXPECT_EQ(View.SelectedRow, -1);
    for (int r = 0; r < kUniverseRowCount; ++r) {
      EXPECT_EQ(Row(r).Type, "Art-Net");
      EXPECT_EQ(Row(r).Universe, std::to_string(r));
      EXPECT_EQ(Row(r).BindIP, "192.168.0.10");
      EXPECT_EQ(Row(r).DestinationIP, "192.168.0.30");
      EXPECT_EQ(Row(r).Status, "");
      EXPECT_FALSE(Row(r).Ticked);
    }
    // Only the input gets a port; 2.0.0.10 is not an address of this machine.
    EXPECT_NE(Slot(0).InterfaceObject, nullptr);
    for (int s = 1; s <= 16; ++s) EXPECT_EQ(Slot(s).InterfaceObject, nullptr);
    EXPECT_EQ(View.InputStatus, "Error, socket not available");
    EXPECT_EQ(View.Refreshes, 1);  // the start's one reconnect

    Model->FormClose();
    pugi::xml_document saved;
    ASSERT_TRUE(saved.load_file(SettingsFile().c_str()));
    const pugi::xml_node interfaces = InterfacesOf(saved);
    EXPECT_EQ(std::distance(interfaces.begin(), interfaces.end()), 17);
    const pugi::xml_node input = interfaces.first_child();
    EXPECT_STREQ(input.attribute("port").value(), "2.0.0.10");
    EXPECT_STREQ(input.attribute("isinput").value(), "True");
    const pugi::xml_node last = interfaces.last_child();
    EXPECT_STREQ(last.attribute("universe").value(), "15");
    EXPECT_STREQ(last.attribute("active").value(), "False");
    Model.reset();
    View.Refreshes = 0;
  }
}

// An unusable file of which no copy can be kept (here: a thousand copies are
// kept already) is not written over at close: the user's bytes stay.
TEST_F(MainWindowModelTest, UnusableSettingsThatCannotBeCopiedAreNotWrittenOver) {
  const std::string broken = "<config><interfaces><interface port=\"127.0.5.1\"";
  testsupport::WriteTextFile(SettingsFile(), broken);
  for (int n = 0; n < 1000; ++n) {
    testsupport::WriteTextFile(
        SettingsFile().string() + ".unusable" + (n == 0 ? "" : "." + std::to_string(n)), "");
  }
  Start(std::nullopt);
  EXPECT_EQ(View.InputCaption, "Input: 2.0.0.10");
  Model->FormClose();
  EXPECT_EQ(testsupport::ReadTextFile(SettingsFile()), broken);
  EXPECT_FALSE(std::filesystem::exists(SettingsFile().string() + ".unusable.1000"));
}

// A processing instruction named "interfaces" before the element is not the
// slot list: the saved slots load, and the close writes them back beside it.
TEST_F(MainWindowModelTest, ProcessingInstructionNamedInterfacesIsNotTheSlotList) {
  const std::string settings = testsupport::SettingsXml(SlotsOn(kInputIP, kBindIP, kDestinationIP));
  testsupport::WriteTextFile(
      SettingsFile(), "<config><?interfaces x?>" + settings.substr(std::string("<config>").size()));
  Start(std::nullopt);
  EXPECT_EQ(View.InputCaption, "Input: 127.0.5.1");
  Model->FormClose();
  const std::string written = testsupport::ReadTextFile(SettingsFile());
  EXPECT_EQ(written.rfind("<config><?interfaces x?><interfaces><interface port=\"127.0.5.1\"", 0),
            0U)
      << written;
}

TEST_F(MainWindowModelTest, ClosingWithoutChangesStillRewritesTheFile) {
  const std::string indented = "<config>\n  <interfaces>\n" +
                               testsupport::SettingsXml(SlotsOn(kInputIP, kBindIP, kDestinationIP))
                                   .substr(std::string("<config><interfaces>").size());
  testsupport::WriteTextFile(SettingsFile(), indented);
  Start(std::nullopt);
  EXPECT_EQ(View.InputCaption, "Input: 127.0.5.1");
  Model->FormClose();
  EXPECT_FALSE(Model->SettingsSaveFailed());
  const std::string written = testsupport::ReadTextFile(SettingsFile());
  EXPECT_EQ(written.find('\n'), std::string::npos) << written;
  pugi::xml_document saved;
  ASSERT_TRUE(saved.load_string(written.c_str()));
  EXPECT_STREQ(InterfacesOf(saved).first_child().attribute("port").value(), kInputIP);
}

TEST_F(MainWindowModelTest, DestroyingTheModelClosesAndSavesOnce) {
  StartOnLoopback();
  ClickBox(7);
  Model.reset();  // no FormClose before: the destructor runs it
  pugi::xml_document saved;
  ASSERT_TRUE(saved.load_file(SettingsFile().c_str()));
  std::vector<pugi::xml_node> elements(InterfacesOf(saved).begin(), InterfacesOf(saved).end());
  ASSERT_EQ(elements.size(), 17u);
  EXPECT_STREQ(elements[8].attribute("active").value(), "True");
  EXPECT_EQ(frmMain.load(), nullptr);
}

TEST_F(MainWindowModelTest, CloseSavesWhatWasChangedInTheWindow) {
  StartOnLoopback();
  ClickBox(2);
  View.User = [](TPortDialogModel& Dialog) {
    Dialog.SetDestinationIP(kOtherDestinationIP);
    return Dialog.btOkClick();
  };
  EditRow(4);
  Model->FormClose();

  pugi::xml_document saved;
  ASSERT_TRUE(saved.load_file(SettingsFile().c_str()));
  std::vector<pugi::xml_node> elements(InterfacesOf(saved).begin(), InterfacesOf(saved).end());
  ASSERT_EQ(elements.size(), 17u);
  EXPECT_STREQ(elements[3].attribute("active").value(), "True");
  EXPECT_STREQ(elements[5].attribute("destination").value(), kOtherDestinationIP);
  EXPECT_STREQ(elements[4].attribute("active").value(), "False");
}

// A save that fails stops no close; the view learns of it, to say so.
TEST_F(MainWindowModelTest, ASettingsFileThatCantBeWrittenDoesNotStopTheClose) {
  // Root writes anywhere: a folder that does not exist is what can't be written here.
  const std::filesystem::path missing = Dir.Path() / "missing";
  SetAppPath(missing.string() + "/");
  Start(std::nullopt);
  EXPECT_EQ(View.InputCaption, "Input: 2.0.0.10");
  Model->FormClose();
  EXPECT_TRUE(Model->Closed());
  EXPECT_TRUE(Model->SettingsSaveFailed());
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(MainWindowModelTest, AfterTheCloseTheActionsDoNothing) {
  StartOnLoopback();
  Model->FormClose();
  const int refreshes = View.Refreshes;
  const int builds = View.ListBuilds;
  ClickBox(3);  // the pool is gone: a reconnect would use it
  Model->btReconnectOutputsClick();
  Model->tmrStatusTimer();
  EditRow(3);
  Model->btInputClick();
  EXPECT_FALSE(Slot(4).Active);
  EXPECT_EQ(View.Refreshes, refreshes);
  EXPECT_EQ(View.ListBuilds, builds);
  EXPECT_EQ(View.Dialogs, 0);
}

TEST_F(MainWindowModelTest, TickingAndUntickingRowsReconnectOnceEachAndShowStatus) {
  std::vector<TSlotSettings> settings = SlotsOn(kInputIP, kBindIP, kDestinationIP);
  settings[6].Port = kForeignIP;
  Start(settings);
  EXPECT_EQ(View.InputStatus, "");
  View.Refreshes = 0;

  ClickBox(5);
  EXPECT_TRUE(Slot(6).Active);
  EXPECT_EQ(View.Refreshes, 1);
  EXPECT_EQ(Row(5).Status, "Error, socket not available");

  ClickBox(3);
  EXPECT_TRUE(Slot(4).Active);
  EXPECT_EQ(View.Refreshes, 2);
  EXPECT_NE(Slot(4).InterfaceObject, nullptr);
  EXPECT_EQ(Row(3).Status, "");

  ClickBox(5);
  EXPECT_FALSE(Slot(6).Active);
  EXPECT_EQ(View.Refreshes, 3);
  EXPECT_EQ(Row(5).Status, "");
  EXPECT_EQ(Slot(6).InterfaceObject, nullptr);

  // Two boxes changed before one click: one reconnect.
  Model->SetRowTicked(10, true);
  Model->SetRowTicked(11, true);
  Model->ckUniversesClick();
  EXPECT_TRUE(Slot(11).Active);
  EXPECT_TRUE(Slot(12).Active);
  EXPECT_EQ(View.Refreshes, 4);
  EXPECT_NE(Slot(12).InterfaceObject, nullptr);
}

TEST_F(MainWindowModelTest, ClicksAndKeysThatChangeNoBoxDoNothing) {
  StartOnLoopback();
  View.Refreshes = 0;
  Model->SetSelectedRow(2);
  Model->ckUniversesClick();
  Model->ckUniversesKeyPress();
  Model->SetRowTicked(4, false);  // a box drawn as it already was
  Model->ckUniversesClick();
  Model->SetRowTicked(-1, true);  // no row: ignored
  Model->SetRowTicked(kUniverseRowCount, true);
  Model->ckUniversesKeyPress();
  EXPECT_EQ(View.Refreshes, 0);
  for (int s = 1; s <= 16; ++s) EXPECT_FALSE(Slot(s).Active);

  // A key that changed a box reconnects as a click does.
  Model->SetRowTicked(4, true);
  Model->ckUniversesKeyPress();
  EXPECT_TRUE(Slot(5).Active);
  EXPECT_EQ(View.Refreshes, 1);
}

// The refresh follows the rows' boxes, not the slots' Active flags, and writes
// a cell only when its text changes.
TEST_F(MainWindowModelTest, StatusRefreshFollowsTheBoxesAndWritesOnlyChangedCells) {
  StartOnLoopback();
  Model->SetRowTicked(3, true);  // not yet clicked: slot 4 is still inactive, without a port
  Model->tmrStatusTimer();
  EXPECT_FALSE(Slot(4).Active);
  EXPECT_EQ(Row(3).Status, "Not connected, port closed.");
  EXPECT_EQ(Model->Rows().at(3).Status, "Not connected, port closed.");

  const int writes = View.CellWrites;
  const int refreshes = View.Refreshes;
  Model->tmrStatusTimer();
  EXPECT_EQ(View.CellWrites, writes);
  EXPECT_EQ(View.Refreshes, refreshes + 1);  // the input's label is set every time

  Model->SetRowTicked(3, false);
  Model->tmrStatusTimer();
  EXPECT_EQ(Row(3).Status, "");
  EXPECT_EQ(View.CellWrites, writes + 1);
}

TEST_F(MainWindowModelTest, DoubleClickWithoutSelectedRowOpensNoDialog) {
  StartOnLoopback();
  int universe = -1;
  View.User = [&universe](TPortDialogModel& Dialog) {
    universe = std::stoi(Dialog.UniverseText());
    return false;
  };
  Model->ckUniversesDblClick();
  EXPECT_EQ(View.Dialogs, 0);
  Model->SetSelectedRow(7);
  Model->SetSelectedRow(-1);
  Model->ckUniversesDblClick();
  EXPECT_EQ(View.Dialogs, 0);

  // With a row selected, its slot is edited.
  Slot(8).Universe = 12;
  EditRow(7);
  EXPECT_EQ(View.Dialogs, 1);
  EXPECT_EQ(universe, 12);  // the slot's Universe, not the row number
}

TEST_F(MainWindowModelTest, OkInTheRowDialogShowsTheAddressAndReselectsTheRow) {
  StartOnLoopback();
  for (const int row : {0, 9}) {
    SCOPED_TRACE(row);
    const std::string address = "127.0.5." + std::to_string(50 + row);
    View.Refreshes = 0;
    View.User = [&](TPortDialogModel& Dialog) {
      EXPECT_EQ(Dialog.Mode(), TPortDialogModel::TMode::Universe);
      EXPECT_EQ(Dialog.UniverseText(), std::to_string(row));
      EXPECT_EQ(Dialog.BindIP(), kBindIP);
      EXPECT_EQ(Dialog.DestinationIP(), kDestinationIP);
      EXPECT_TRUE(Dialog.OkEnabled());
      Dialog.SetDestinationIP(address);
      return Dialog.Enter();
    };
    EditRow(row);
    EXPECT_EQ(Slot(row + 1).Destination, address);
    EXPECT_EQ(Slot(row + 1).Port, kBindIP);
    EXPECT_EQ(Row(row).DestinationIP, address);
    EXPECT_EQ(View.SelectedRow, row);
    EXPECT_EQ(Model->SelectedRow(), row);
    EXPECT_EQ(View.Refreshes, 1);  // the status refresh after OK, and no reconnect
  }
}

TEST_F(MainWindowModelTest, ClosingEitherDialogWithoutOkChangesNothing) {
  StartOnLoopback();
  Model->SetSelectedRow(2);
  const int builds = View.ListBuilds;
  View.User = [](TPortDialogModel& Dialog) {
    Dialog.SetBindIP("127.0.5.99");
    Dialog.SetDestinationIP("127.0.5.98");
    return false;  // the title bar's close button
  };
  Model->ckUniversesDblClick();
  Model->btInputClick();
  EXPECT_EQ(View.Dialogs, 2);
  EXPECT_EQ(Slot(0).Port, kInputIP);
  EXPECT_EQ(Slot(3).Port, kBindIP);
  EXPECT_EQ(Slot(3).Destination, kDestinationIP);
  EXPECT_EQ(View.ListBuilds, builds);
  EXPECT_EQ(View.InputCaption, "Input: 127.0.5.1");
  EXPECT_EQ(Row(2).BindIP, kBindIP);
  EXPECT_EQ(Row(2).DestinationIP, kDestinationIP);
}

TEST_F(MainWindowModelTest, InputDialogChangesTheAddressButNotThePortUntilReconnect) {
  StartOnLoopback();
  View.Refreshes = 0;
  View.User = [](TPortDialogModel& Dialog) {
    EXPECT_EQ(Dialog.Mode(), TPortDialogModel::TMode::Input);
    EXPECT_EQ(Dialog.BindIP(), kInputIP);
    EXPECT_FALSE(Dialog.OkEnabled());  // even though 127.0.5.1 is valid
    Dialog.SetBindIP(kForeignIP);
    return Dialog.Enter();
  };
  Model->btInputClick();
  EXPECT_EQ(Slot(0).Port, kForeignIP);
  EXPECT_EQ(View.InputCaption, "Input: 198.51.100.1");
  EXPECT_EQ(View.Refreshes, 0);     // the next timer refreshes, not the OK
  EXPECT_EQ(View.InputStatus, "");  // still listening on the old address

  Model->btReconnectOutputsClick();
  EXPECT_EQ(View.InputStatus, "Error, socket not available");
  EXPECT_EQ(Model->InputStatus(), "Error, socket not available");
}

TEST_F(MainWindowModelTest, NewDestinationIsUsedFromTheNextReconnect) {
  testsupport::TUDPPeer oldNode(kDestinationIP, 6454);
  testsupport::TUDPPeer newNode(kOtherDestinationIP, 6454);
  std::vector<TSlotSettings> settings = SlotsOn(kInputIP, kBindIP, kDestinationIP);
  settings[1].Active = true;
  Start(settings);
  ASSERT_EQ(oldNode.ReceiveBytes(2s).size(), 530u);

  View.User = [](TPortDialogModel& Dialog) {
    Dialog.SetDestinationIP(kOtherDestinationIP);
    return Dialog.btOkClick();
  };
  EditRow(0);
  EXPECT_EQ(Row(0).DestinationIP, kOtherDestinationIP);
  oldNode.Drain();
  EXPECT_EQ(oldNode.ReceiveBytes(2s).size(), 530u);
  EXPECT_EQ(newNode.Drain(), 0);

  Model->btReconnectOutputsClick();
  EXPECT_EQ(newNode.ReceiveBytes(2s).size(), 530u);

  // Closed: the clock has stopped and the sockets are gone.
  Model->FormClose();
  newNode.Drain();
  EXPECT_TRUE(newNode.ReceiveBytes(300ms).empty());
}

// The tick tells the input's listener when the next one is due: its own grid
// point plus a period. A tick that runs late must not publish a successor as
// late, or the listener gathers levels past the real next tick.
TEST_F(MainWindowModelTest, ALateTickPublishesTheClocksNextGridPoint) {
  Model = std::make_unique<TMainWindowModel>(View);  // not started: a tick only publishes
  std::optional<TNextTick::TTime> deadline;          // written by the tick, then read here
  std::optional<TNextTick::TTime> published;
  std::atomic<bool> done{false};
  TPeriodicTimer clock(75ms, [&] {
    if (done) return;
    std::this_thread::sleep_for(10ms);  // this tick runs late
    Model->TransmitTick();
    deadline = CurrentTickDeadline();
    if (deadline) published = TNextTick::After(*deadline);
    done = true;
  });
  ASSERT_TRUE(testsupport::WaitUntil([&] { return done.load(); }));
  clock.Kill();
  TNextTick::Clear();
  ASSERT_TRUE(deadline.has_value());
  ASSERT_TRUE(published.has_value());
  const auto ahead = std::chrono::duration_cast<std::chrono::microseconds>(*published - *deadline);
  EXPECT_EQ(ahead.count(), 75'000);
}

TEST_F(MainWindowModelTest, ReconnectsWhileTheClockSends) {
  testsupport::TUDPPeer node(kDestinationIP, 6454);
  std::vector<TSlotSettings> settings = SlotsOn(kInputIP, kBindIP, kDestinationIP);
  for (int s = 1; s <= 16; ++s) settings[static_cast<std::size_t>(s)].Active = true;
  Start(settings);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  for (int i = 0; i < 40 && std::chrono::steady_clock::now() < deadline; ++i) {
    Model->btReconnectOutputsClick();
    std::this_thread::sleep_for(3ms);
  }
  node.Drain();
  EXPECT_EQ(node.ReceiveBytes(2s).size(), 530u);
  for (int r = 0; r < kUniverseRowCount; ++r) {
    EXPECT_TRUE(Row(r).Ticked);
    EXPECT_EQ(Row(r).Status, "");
  }
}

}  // namespace
}  // namespace pallador
