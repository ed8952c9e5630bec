#include "app/win32/MainWindowWin.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/model/AppPath.h"
#include "app/model/Palette.h"
#include "app/model/SettingsPath.h"
#include "app/model/WindowForm.h"
#include "app/win32/Dpi.h"
#include "app/win32/MessageLoop.h"
#include "app/win32/PortDialogWin.h"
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

// The window's fonts are its own: a scale change replaces them (the old ones
// freed once the controls hold the new), and they go with the window.
TEST_F(MainWindowWinTest, TheFontsAreReplacedAtAScaleChangeAndGoWithTheWindow) {
  const auto fontOf = [](HWND Control) {
    return reinterpret_cast<HFONT>(::SendMessageW(Control, WM_GETFONT, 0, 0));
  };
  HFONT before = fontOf(Window.InputButton());
  ASSERT_EQ(::GetObjectType(before), static_cast<DWORD>(OBJ_FONT));
  RECT frame{};
  ::GetWindowRect(Window.Handle(), &frame);
  ::SendMessageW(Window.Handle(), WM_DPICHANGED, MAKEWPARAM(144, 144),
                 reinterpret_cast<LPARAM>(&frame));
  HFONT after = fontOf(Window.InputButton());
  EXPECT_NE(after, before);
  EXPECT_EQ(::GetObjectType(before), 0U);
  ASSERT_EQ(::GetObjectType(after), static_cast<DWORD>(OBJ_FONT));

  // A second window over the same settings: its fonts go when it goes.
  auto closing = std::make_unique<TMainWindowWin>();
  closing->Create(false);
  HWND window = closing->Handle();
  HFONT font = fontOf(closing->InputButton());
  ASSERT_EQ(::GetObjectType(font), static_cast<DWORD>(OBJ_FONT));
  closing.reset();
  EXPECT_FALSE(::IsWindow(window));
  EXPECT_EQ(::GetObjectType(font), 0U);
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

// A window's client area as the screen shows it.
class TPicture {
 public:
  explicit TPicture(HWND Window) {
    RECT client{};
    ::GetClientRect(Window, &client);
    POINT origin{0, 0};
    ::ClientToScreen(Window, &origin);
    Width_ = client.right;
    Height_ = client.bottom;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = Width_;
    info.bmiHeader.biHeight = -Height_;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    ::BitBlt(memory, 0, 0, Width_, Height_, screen, origin.x, origin.y, SRCCOPY);
    ::GdiFlush();
    const auto* first = static_cast<const std::uint32_t*>(bits);
    Pixels_.assign(first, first + static_cast<std::ptrdiff_t>(Width_) * Height_);
    ::SelectObject(memory, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
  }
  // 0xRRGGBB; 0xffffffff outside the client area.
  std::uint32_t At(int X, int Y) const {
    if (X < 0 || Y < 0 || X >= Width_ || Y >= Height_) return 0xffffffff;
    return Pixels_[static_cast<std::size_t>(Y * Width_ + X)] & 0xffffff;
  }

 private:
  int Width_ = 0;
  int Height_ = 0;
  std::vector<std::uint32_t> Pixels_;
};

std::uint32_t Pixel(TRgb Colour) {
  return (std::uint32_t{Colour.R} << 16) | (std::uint32_t{Colour.G} << 8) | Colour.B;
}

// A window's controls in the order it holds them (its tab order).
std::vector<HWND> Controls(HWND Window) {
  std::vector<HWND> controls;
  for (HWND child = ::GetWindow(Window, GW_CHILD); child != nullptr;
       child = ::GetWindow(child, GW_HWNDNEXT)) {
    controls.push_back(child);
  }
  return controls;
}

std::wstring ClassOf(HWND Window) {
  std::array<wchar_t, 64> name{};
  ::GetClassNameW(Window, name.data(), static_cast<int>(name.size()));
  return name.data();
}

// Both windows as the form states them: the client sizes at the window's scale,
// the controls in the order the form lists them, each in its box, drawn in the
// Garnet colours. On the screen, the box's left edge has the control's edge
// colour (the field with the focus its focus frame, the default button the
// focus mark) and the pixel left of it the window's surface; inside, the
// control's text is drawn in its text colour. A list or a field is a control
// inside its box, whose frame the window paints.
TEST_F(MainWindowWinTest, EveryControlSitsInItsBoxInTheGarnetColours) {
  TPortDialogModel model = TPortDialogModel::UniverseMode(4, kLoopback, kLoopback);
  TPortDialogWin dialog(Window.Handle(), model);
  dialog.Create();
  ::ShowWindow(Window.Handle(), SW_SHOW);
  // Beside the main window, not over it: the screen shows both whole.
  ::SetWindowPos(dialog.Handle(), nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  ::ShowWindow(dialog.Handle(), SW_SHOW);
  ::SetActiveWindow(dialog.Handle());
  ::SetFocus(dialog.BindField());

  using namespace garnet;
  struct Control {
    const char* Name;
    const wchar_t* Class;
    TBox Box;
    bool Framed;               // painted around by the window
    std::optional<TRgb> Edge;  // none: a label, its text straight on the surface
    std::optional<TRgb> Ink;
  };
  const struct {
    HWND Window;
    TClientSize Client;
    std::vector<Control> Controls;
  } windows[] = {
      {Window.Handle(),
       kMainWindowForm.Client,
       {{"btInput", L"Button", kMainWindowForm.btInput, false, kButtonBorder, kButtonText},
        {"btReconnectOutputs", L"Button", kMainWindowForm.btReconnectOutputs, false, kButtonBorder,
         kButtonText},
        {"ckUniverses", L"SysListView32", kMainWindowForm.ckUniverses, true, kFrame, kText},
        {"sLabel1", L"Static", kMainWindowForm.sLabel1, false, {}, kText},
        {"lbInputStatus", L"Static", kMainWindowForm.lbInputStatus, false, {}, kText}}},
      {dialog.Handle(),
       kPortDialogForm.Client,
       {{"lbUniverse", L"Static", kPortDialogForm.lbUniverse, false, {}, kText},
        // The system draws a disabled edit's text in its own grey, whatever the window sets.
        {"edUniverse", L"Edit", kPortDialogForm.edUniverse, true, kDisabledFrame, {}},
        {"edBindIP", L"Edit", kPortDialogForm.edBindIP, true, kFocusFrame, kText},
        {"sLabel2", L"Static", kPortDialogForm.sLabel2, false, {}, kText},
        {"edDestinationIP", L"Edit", kPortDialogForm.edDestinationIP, true, kFrame, kText},
        {"lbDestinationIP", L"Static", kPortDialogForm.lbDestinationIP, false, {}, kText},
        {"btOk", L"Button", kPortDialogForm.btOk, false, kFocusMark, kButtonText}}},
  };
  // A status line to draw, which no refresh clears meanwhile.
  ::KillTimer(Window.Handle(), 1);
  ::SetWindowTextW(Window.InputStatusLabel(), L"status");

  for (const auto& w : windows) {
    const UINT dpi = WindowDpi(w.Window);
    SCOPED_TRACE(testing::Message() << "dpi " << dpi);
    RECT client{};
    ::GetClientRect(w.Window, &client);
    EXPECT_EQ(client.right, Scale(w.Client.Width, dpi));
    EXPECT_EQ(client.bottom, Scale(w.Client.Height, dpi));
    const std::vector<HWND> controls = Controls(w.Window);
    ASSERT_EQ(controls.size(), w.Controls.size());
    for (std::size_t i = 0; i < controls.size(); ++i) {
      const Control& c = w.Controls[i];
      SCOPED_TRACE(c.Name);
      EXPECT_EQ(ClassOf(controls[i]), c.Class);
      RECT placed{};
      ::GetWindowRect(controls[i], &placed);
      ::MapWindowPoints(nullptr, w.Window, reinterpret_cast<POINT*>(&placed), 2);
      const RECT box = ScaledRect(c.Box, dpi);
      if (c.Framed) {
        EXPECT_TRUE(placed.left > box.left && placed.top > box.top && placed.right < box.right &&
                    placed.bottom < box.bottom);
      } else {
        EXPECT_TRUE(::EqualRect(&placed, &box));
      }
    }
  }

  // What each window shows, once it has painted it and the screen has it.
  const auto misdrawn = [&] {
    std::ostringstream found;
    for (const auto& w : windows) {
      const TPicture picture(w.Window);
      const UINT dpi = WindowDpi(w.Window);
      for (const Control& c : w.Controls) {
        const RECT box = ScaledRect(c.Box, dpi);
        const int middle = (box.top + box.bottom) / 2;
        if (c.Edge && picture.At(box.left, middle) != Pixel(*c.Edge)) {
          found << c.Name << ": edge " << std::hex << picture.At(box.left, middle) << std::dec
                << "; ";
        }
        if (picture.At(box.left - 1, middle) != Pixel(kSurface)) {
          found << c.Name << ": outside " << std::hex << picture.At(box.left - 1, middle)
                << std::dec << "; ";
        }
        int inked = 0;
        for (int y = box.top + 2; y < box.bottom - 2; ++y) {
          for (int x = box.left + 2; x < box.right - 2; ++x) {
            if (c.Ink && picture.At(x, y) == Pixel(*c.Ink)) ++inked;
          }
        }
        if (c.Ink && inked == 0) found << c.Name << ": no text in its colour; ";
      }
    }
    return found.str();
  };
  std::string last = misdrawn();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!last.empty() && std::chrono::steady_clock::now() < deadline) {
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    DispatchWaiting();
    last = misdrawn();
  }
  EXPECT_EQ(last, "");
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
