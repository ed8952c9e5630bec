#include "app/win32/PortDialogWin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/win32/MessageLoop.h"

namespace pallador {
namespace {

// A key pressed in Control as the message loop delivers it: through the
// dialog navigation that turns Enter and Esc into commands.
void PressKey(HWND Control, WPARAM Key) {
  for (const UINT message : {static_cast<UINT>(WM_KEYDOWN), static_cast<UINT>(WM_KEYUP)}) {
    MSG msg{};
    msg.hwnd = Control;
    msg.message = message;
    msg.wParam = Key;
    msg.lParam = message == WM_KEYUP ? static_cast<LPARAM>(0xC0000001) : 1;
    DispatchMessageOf(msg);
  }
}

// The user replaces a field's text (typed, pasted): the edit reports the change.
void Type(HWND Field, const wchar_t* Text) {
  ::SetWindowTextW(Field, Text);
}

bool Enabled(HWND Control) {
  return ::IsWindowEnabled(Control) != FALSE;
}

class PortDialogWinTest : public ::testing::Test {
 protected:
  // The dialog shown without its modal loop: the test is the loop.
  void Open(TPortDialogModel Model) {
    Model_ = std::make_unique<TPortDialogModel>(std::move(Model));
    Dialog_ = std::make_unique<TPortDialogWin>(nullptr, *Model_);
    Dialog_->Create();
    ::ShowWindow(Dialog_->Handle(), SW_SHOWNOACTIVATE);
    ::SetFocus(Dialog_->BindField());
  }

  std::unique_ptr<TPortDialogModel> Model_;
  std::unique_ptr<TPortDialogWin> Dialog_;
};

TEST_F(PortDialogWinTest, FieldChangesReachTheModelAndEnterPressesOkOnlyWhileEnabled) {
  Open(TPortDialogModel::UniverseMode(9, "192.168.0.10", "192.168.0.30"));
  EXPECT_TRUE(Enabled(Dialog_->OkButton()));

  Type(Dialog_->DestinationField(), L"192.168.0.");
  EXPECT_EQ(Model_->DestinationIP(), "192.168.0.");
  EXPECT_FALSE(Enabled(Dialog_->OkButton()));
  PressKey(Dialog_->BindField(), VK_RETURN);
  EXPECT_FALSE(Dialog_->Closed());

  Type(Dialog_->DestinationField(), L"192.168.0.77");
  EXPECT_TRUE(Enabled(Dialog_->OkButton()));
  PressKey(Dialog_->BindField(), VK_RETURN);
  EXPECT_TRUE(Dialog_->Closed());
  EXPECT_TRUE(Dialog_->Accepted());
  EXPECT_EQ(Model_->DestinationIP(), "192.168.0.77");
}

TEST_F(PortDialogWinTest, EscAndTheCloseButtonCloseWithoutOk) {
  for (const bool esc : {true, false}) {
    SCOPED_TRACE(esc ? "Esc" : "close button");
    Open(TPortDialogModel::UniverseMode(1, "192.168.0.10", "192.168.0.30"));
    if (esc) {
      PressKey(Dialog_->BindField(), VK_ESCAPE);
    } else {
      ::SendMessageW(Dialog_->Handle(), WM_CLOSE, 0, 0);
    }
    EXPECT_TRUE(Dialog_->Closed());
    EXPECT_FALSE(Dialog_->Accepted());
  }
}

// Input mode: the universe and destination hidden, OK disabled at the start
// even for a valid address, then following the bind address alone.
TEST_F(PortDialogWinTest, InputModeHidesTheUniverseAndDestinationAndOpensWithOkDisabled) {
  Open(TPortDialogModel::InputMode("2.0.0.10"));
  EXPECT_FALSE(Enabled(Dialog_->OkButton()));
  EXPECT_FALSE(::IsWindowVisible(Dialog_->DestinationField()));
  EXPECT_TRUE(::IsWindowVisible(Dialog_->BindField()));
  std::vector<std::wstring> shown;
  ::EnumChildWindows(
      Dialog_->Handle(),
      [](HWND Child, LPARAM List) {
        if (::IsWindowVisible(Child) != FALSE) {
          std::wstring text(64, L'\0');
          text.resize(static_cast<std::size_t>(
              ::GetWindowTextW(Child, text.data(), static_cast<int>(text.size()))));
          reinterpret_cast<std::vector<std::wstring>*>(List)->push_back(text);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&shown));
  EXPECT_EQ(shown, (std::vector<std::wstring>{L"2.0.0.10", L"Bind IP", L"OK"}));

  Type(Dialog_->BindField(), L"2.0.0.11");
  EXPECT_TRUE(Enabled(Dialog_->OkButton()));
  ::SendMessageW(Dialog_->Handle(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(Dialog_->OkButton()));
  EXPECT_TRUE(Dialog_->Accepted());
  EXPECT_EQ(Model_->BindIP(), "2.0.0.11");
}

// Left and activated again (Alt+Tab away and back), the dialog keeps the
// focus in the field that had it.
TEST_F(PortDialogWinTest, TheFocusReturnsToItsFieldAfterActivation) {
  Open(TPortDialogModel::UniverseMode(3, "192.168.0.10", "192.168.0.30"));
  HWND other = ::CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                 200, 100, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(other, nullptr);
  ::SetActiveWindow(Dialog_->Handle());
  for (HWND field : {Dialog_->DestinationField(), Dialog_->BindField()}) {
    ::SetFocus(field);
    ASSERT_EQ(::GetFocus(), field);
    ::SetActiveWindow(other);
    ASSERT_EQ(::GetActiveWindow(), other);
    ::SetActiveWindow(Dialog_->Handle());
    DispatchWaitingMessages();
    EXPECT_EQ(::GetFocus(), field);
  }
  ::DestroyWindow(other);
}

}  // namespace
}  // namespace pallador
