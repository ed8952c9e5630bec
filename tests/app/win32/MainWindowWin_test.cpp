#include "app/win32/MainWindowWin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "app/model/AppPath.h"
#include "app/model/SettingsPath.h"
#include "app/win32/MessageLoop.h"
#include "support/SettingsFile.h"

namespace pallador {
namespace {

using namespace std::chrono_literals;

// One address for everything: wine binds an address as 0.0.0.0 on its
// interface, so the input and the outputs share one server on loopback.
constexpr const char* kLoopback = "127.0.0.1";

void DispatchWaiting() {
  ASSERT_TRUE(DispatchWaitingMessages());
}

// The list's notification to its parent, as the control sends it.
void NotifyFromList(HWND Window, HWND List, UINT Code) {
  NMITEMACTIVATE notification{};
  notification.hdr.hwndFrom = List;
  notification.hdr.idFrom = static_cast<UINT_PTR>(::GetDlgCtrlID(List));
  notification.hdr.code = Code;
  notification.iItem = -1;
  ::SendMessageW(Window, WM_NOTIFY, notification.hdr.idFrom,
                 reinterpret_cast<LPARAM>(&notification));
}

class MainWindowWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAppPath(Dir.Path().string() + "\\");
    SetSettingsPath("");
    testsupport::WriteTextFile(
        Dir.Path() / "config_unibridge.xml",
        testsupport::SettingsXml(testsupport::SlotsOn(kLoopback, kLoopback, kLoopback)));
    Window.Create(false);
  }
  void TearDown() override { DispatchWaitingMessages(); }

  TInterfaceInfo& Slot(int Index) { return Window.Model().InterfacesInfo->Slot(Index); }

  testsupport::TTempDir Dir;
  const TQueueWindow Queue;
  TMainWindowWin Window;
};

// A box changed in the list and the click reach the model in either order the
// list reports them (the click before the box changes, as wine's list does):
// the click runs from the message loop, once the box has changed.
TEST_F(MainWindowWinTest, ABoxTickedWithAClickActivatesItsSlot) {
  HWND list = Window.List().Handle();
  ASSERT_EQ(ListView_GetItemCount(list), kUniverseRowCount);
  NotifyFromList(Window.Handle(), list, NM_CLICK);
  ListView_SetCheckState(list, 5, TRUE);
  EXPECT_FALSE(Slot(6).Active);  // nothing until the loop runs the click
  DispatchWaiting();
  EXPECT_TRUE(Slot(6).Active);
  EXPECT_NE(Slot(6).InterfaceObject, nullptr);
  EXPECT_TRUE(Window.Model().Rows().at(5).Ticked);

  // A character key after Space toggled a box: the same, through the key.
  ListView_SetCheckState(list, 5, FALSE);
  ::SendMessageW(list, WM_CHAR, L' ', 0);
  DispatchWaiting();
  EXPECT_FALSE(Slot(6).Active);
  EXPECT_EQ(Slot(6).InterfaceObject, nullptr);
}

// The list rebuilt by the model (after OK in a dialog) keeps the boxes and the
// selection, and its own changes are not taken for the user's.
TEST_F(MainWindowWinTest, TheRebuiltListShowsTheSlotsAndKeepsTheSelection) {
  HWND list = Window.List().Handle();
  ListView_SetCheckState(list, 2, TRUE);
  ListView_SetItemState(list, 9, LVIS_SELECTED, LVIS_SELECTED);
  NotifyFromList(Window.Handle(), list, NM_CLICK);
  DispatchWaiting();
  EXPECT_EQ(Window.Model().SelectedRow(), 9);

  Slot(10).Destination = "127.0.0.77";
  Window.Model().FillUniverseList();
  EXPECT_EQ(Window.List().SelectedRow(), 9);
  EXPECT_EQ(Window.Model().SelectedRow(), 9);
  EXPECT_TRUE(Window.List().Ticked(2));
  EXPECT_TRUE(Window.Model().Rows().at(2).Ticked);
  std::wstring cell(32, L'\0');
  ListView_GetItemText(list, 9, 4, cell.data(), static_cast<int>(cell.size()));
  EXPECT_STREQ(cell.c_str(), L"127.0.0.77");
}

// Enter presses no button of the main window; Space presses the focused one
// (which opens the input's dialog, closed again here by a timer).
TEST_F(MainWindowWinTest, EnterPressesNoButtonSpacePressesTheFocusedOne) {
  struct Case {
    WPARAM Key;
    bool Opens;
  };
  for (const Case c : {Case{VK_RETURN, false}, Case{VK_SPACE, true}}) {
    SCOPED_TRACE(c.Key);
    static bool opened = false;
    opened = false;
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 100, [](HWND, UINT, UINT_PTR, DWORD) {
      if (HWND dialog = ::FindWindowW(L"OrvanePalladorPortDialog", nullptr)) {
        opened = true;
        ::PostMessageW(dialog, WM_CLOSE, 0, 0);
      }
    });
    ::ShowWindow(Window.Handle(), SW_SHOW);
    ::SetFocus(Window.InputButton());
    for (const UINT message : {static_cast<UINT>(WM_KEYDOWN), static_cast<UINT>(WM_KEYUP)}) {
      MSG msg{};
      msg.hwnd = Window.InputButton();
      msg.message = message;
      msg.wParam = c.Key;
      msg.lParam = message == WM_KEYUP ? static_cast<LPARAM>(0xC0000001) : 1;
      DispatchMessageOf(msg);
    }
    // Long enough for the timer to find a dialog that opened.
    const auto deadline = std::chrono::steady_clock::now() + 400ms;
    while (std::chrono::steady_clock::now() < deadline) {
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
      DispatchWaiting();
    }
    ::KillTimer(nullptr, timer);
    EXPECT_EQ(opened, c.Opens);
    EXPECT_EQ(Slot(0).Port, kLoopback);
  }
}

// Windows ends the process once WM_ENDSESSION returns (log off, shut down):
// the settings are saved before, as a close saves them; a session that goes on
// (the end was cancelled) leaves the program running.
TEST_F(MainWindowWinTest, TheEndOfTheSessionSavesTheSettings) {
  const auto file = Dir.Path() / "config_unibridge.xml";
  Slot(4).Active = true;
  ::SendMessageW(Window.Handle(), WM_ENDSESSION, FALSE, 0);
  EXPECT_FALSE(Window.Model().Closed());
  EXPECT_EQ(testsupport::ReadTextFile(file).find("active=\"True\""), std::string::npos);

  ::SendMessageW(Window.Handle(), WM_ENDSESSION, TRUE, 0);
  EXPECT_TRUE(Window.Model().Closed());
  EXPECT_NE(testsupport::ReadTextFile(file).find("active=\"True\""), std::string::npos);
}

// Another top-level window of the program: activating it and then the main
// window again is what Alt+Tab away and back does to the main window.
class TOtherWindow {
 public:
  TOtherWindow() {
    Window_ = ::CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200,
                                100, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  }
  ~TOtherWindow() { ::DestroyWindow(Window_); }
  TOtherWindow(const TOtherWindow&) = delete;
  TOtherWindow& operator=(const TOtherWindow&) = delete;
  HWND Handle() const { return Window_; }

 private:
  HWND Window_;
};

// The keyboard focus stays on the control that had it (the list or a button)
// when the window is left and activated again, and when the port dialog that
// the control opened closes: never on the frame, where keys do nothing.
TEST_F(MainWindowWinTest, TheFocusReturnsToItsControlAfterActivationAndAfterTheDialog) {
  const TOtherWindow other;
  ASSERT_NE(other.Handle(), nullptr);
  ::ShowWindow(Window.Handle(), SW_SHOW);
  ::SetActiveWindow(Window.Handle());
  ASSERT_EQ(::GetActiveWindow(), Window.Handle());
  for (HWND control : {Window.List().Handle(), Window.ConnectButton(), Window.InputButton()}) {
    SCOPED_TRACE(::GetDlgCtrlID(control));
    ::SetFocus(control);
    ASSERT_EQ(::GetFocus(), control);
    ::SetActiveWindow(other.Handle());
    DispatchWaiting();
    ASSERT_EQ(::GetActiveWindow(), other.Handle());
    ::SetActiveWindow(Window.Handle());
    DispatchWaiting();
    EXPECT_EQ(::GetFocus(), control);
  }
  // A control disabled meanwhile can't have it back: the first one that takes it does.
  ::SetFocus(Window.ConnectButton());
  ::SetActiveWindow(other.Handle());
  ::EnableWindow(Window.ConnectButton(), FALSE);
  ::SetActiveWindow(Window.Handle());
  DispatchWaiting();
  EXPECT_EQ(::GetFocus(), Window.InputButton());
  ::EnableWindow(Window.ConnectButton(), TRUE);

  // A row to double-click: the list's dialog opens for the selected row.
  ListView_SetItemState(Window.List().Handle(), 4, LVIS_SELECTED, LVIS_SELECTED);
  ASSERT_EQ(Window.Model().SelectedRow(), 4);
  struct Case {
    const char* Name;
    HWND Opener;
    void (TMainWindowModel::*Open)();
  };
  for (const Case c :
       {Case{"list", Window.List().Handle(), &TMainWindowModel::ckUniversesDblClick},
        Case{"input button", Window.InputButton(), &TMainWindowModel::btInputClick}}) {
    SCOPED_TRACE(c.Name);
    ::SetFocus(c.Opener);
    // The dialog closes from its own modal loop, once it is up.
    static bool opened = false;
    opened = false;
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR, DWORD) {
      if (HWND dialog = ::FindWindowW(L"OrvanePalladorPortDialog", nullptr)) {
        opened = true;
        ::PostMessageW(dialog, WM_CLOSE, 0, 0);
      }
    });
    (Window.Model().*c.Open)();
    ::KillTimer(nullptr, timer);
    DispatchWaiting();
    ASSERT_TRUE(opened);
    EXPECT_EQ(::GetActiveWindow(), Window.Handle());
    EXPECT_EQ(::GetFocus(), c.Opener);
  }
}

// Runs with two monitors (the winui_monitors test: Xinerama's heads, the
// second larger than the primary and holding it): the main window opens on the
// monitor under the mouse, here the second one only, and the port dialog on the
// main window's monitor, wherever the mouse is.
class MainWindowWinMonitorTest : public MainWindowWinTest {
 protected:
  void SetUp() override {
    if (::GetSystemMetrics(SM_CMONITORS) < 2) GTEST_SKIP() << "one monitor only";
    ::EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR Monitor, HDC, RECT*, LPARAM Self) {
          MONITORINFO info{};
          info.cbSize = sizeof info;
          ::GetMonitorInfoW(Monitor, &info);
          if ((info.dwFlags & MONITORINFOF_PRIMARY) == 0) {
            reinterpret_cast<MainWindowWinMonitorTest*>(Self)->Second = info;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(this));
    // A corner of the second monitor that the primary one does not hold.
    const RECT& area = Second.rcMonitor;
    for (const POINT corner :
         {POINT{area.right - 1, area.bottom - 1}, POINT{area.left, area.top},
          POINT{area.right - 1, area.top}, POINT{area.left, area.bottom - 1}}) {
      MONITORINFO under{};
      under.cbSize = sizeof under;
      ::GetMonitorInfoW(::MonitorFromPoint(corner, MONITOR_DEFAULTTONULL), &under);
      if ((under.dwFlags & MONITORINFOF_PRIMARY) == 0) OnSecondOnly = corner;
    }
    ASSERT_NE(Second.cbSize, 0U);
    ASSERT_TRUE(::SetCursorPos(OnSecondOnly.x, OnSecondOnly.y));
    MainWindowWinTest::SetUp();
  }

  // Centred within a pixel: the frame's centre is the work area's.
  static void ExpectCentredOn(const RECT& Frame, const RECT& WorkArea) {
    EXPECT_LE(std::abs((Frame.left + Frame.right) - (WorkArea.left + WorkArea.right)), 2);
    EXPECT_LE(std::abs((Frame.top + Frame.bottom) - (WorkArea.top + WorkArea.bottom)), 2);
    EXPECT_GT(Frame.right - Frame.left, 0);
    EXPECT_GT(Frame.bottom - Frame.top, 0);
  }

  MONITORINFO Second{};
  POINT OnSecondOnly{};
};

TEST_F(MainWindowWinMonitorTest, TheWindowOpensOnTheMouseMonitorAndTheDialogOnTheWindows) {
  RECT frame{};
  ::GetWindowRect(Window.Handle(), &frame);
  ExpectCentredOn(frame, Second.rcWork);

  // The mouse back on the primary monitor: the dialog still opens on the second.
  ::ShowWindow(Window.Handle(), SW_SHOW);
  ASSERT_TRUE(::SetCursorPos(0, 0));
  static RECT dialogFrame{};
  dialogFrame = RECT{};
  const UINT_PTR timer = ::SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR, DWORD) {
    if (HWND dialog = ::FindWindowW(L"OrvanePalladorPortDialog", nullptr)) {
      ::GetWindowRect(dialog, &dialogFrame);
      ::PostMessageW(dialog, WM_CLOSE, 0, 0);
    }
  });
  Window.Model().btInputClick();
  ::KillTimer(nullptr, timer);
  ExpectCentredOn(dialogFrame, Second.rcWork);
}

std::wstring WindowText(HWND Window) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(Window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      ::GetWindowTextW(Window, text.data(), static_cast<int>(text.size()))));
  return text;
}

// A close whose save fails is never silent: the window stays, its title and
// the line under the input say so (the status refresh no longer writes over
// it), and the next close ends it.
TEST_F(MainWindowWinTest, ACloseWhoseSaveFailsSaysSoUntilTheNextClose) {
  // The settings folder would lie under a file: it can't be made.
  testsupport::WriteTextFile(Dir.Path() / "file", "");
  const std::string file = (Dir.Path() / "file" / "sub" / "config_unibridge.xml").string();
  Window.Model().ConfigFileName = file;
  ::SendMessageW(Window.Handle(), WM_CLOSE, 0, 0);
  EXPECT_TRUE(Window.Model().Closed());
  ASSERT_NE(Window.Handle(), nullptr);
  EXPECT_EQ(WindowText(Window.Handle()), L"Orvane Pallador - settings not saved");
  const std::wstring shown = L"Settings not saved: " + std::wstring(file.begin(), file.end());
  EXPECT_EQ(WindowText(Window.InputStatusLabel()), shown);
  ::SendMessageW(Window.Handle(), WM_TIMER, 1, 0);
  EXPECT_EQ(WindowText(Window.InputStatusLabel()), shown);

  ::SendMessageW(Window.Handle(), WM_CLOSE, 0, 0);
  EXPECT_EQ(Window.Handle(), nullptr);
}

}  // namespace
}  // namespace pallador
