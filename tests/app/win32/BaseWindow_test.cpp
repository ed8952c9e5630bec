#include "app/win32/BaseWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <system_error>
#include <vector>

namespace pallador {
namespace {

constexpr const wchar_t* kRecordingClass = L"OrvanePalladorTestRecording";

struct TSeen {
  UINT Message;
  bool HandleSet;  // Handle() was set when the object answered it
};

// A window of the program's shape that records the messages its object
// answers; FailCreate refuses WM_CREATE, as a window whose set-up fails does.
class TRecordingWindow : public TBaseWindow<TRecordingWindow> {
 public:
  explicit TRecordingWindow(std::vector<TSeen>& Seen, bool FailCreate = false)
      : Seen_(Seen), FailCreate_(FailCreate) {}
  ~TRecordingWindow() {
    if (DestroyFirst) Destroy();
  }
  TRecordingWindow(const TRecordingWindow&) = delete;
  TRecordingWindow& operator=(const TRecordingWindow&) = delete;

  void Create(const wchar_t* Class = kRecordingClass) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &TBaseWindow::WindowProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kRecordingClass;
    ::RegisterClassExW(&windowClass);
    MakeWindow(0, Class, L"recording", WS_OVERLAPPEDWINDOW, RECT{0, 0, 100, 100}, nullptr,
               "CreateWindowEx (recording)");
  }
  using TBaseWindow::Destroy;
  bool DestroyFirst = true;
  HWND LastWindow = nullptr;  // the window the object last answered for

 private:
  friend class TBaseWindow<TRecordingWindow>;
  LRESULT HandleMessage(UINT Message, WPARAM WParam, LPARAM LParam) {
    LastWindow = Handle();
    Seen_.push_back(TSeen{Message, Handle() != nullptr});
    if (Message == WM_CREATE && FailCreate_) return -1;
    return ::DefWindowProcW(Handle(), Message, WParam, LParam);
  }

  std::vector<TSeen>& Seen_;
  bool FailCreate_;
};

bool Saw(const std::vector<TSeen>& Seen, UINT Message) {
  return std::any_of(Seen.begin(), Seen.end(),
                     [&](const TSeen& s) { return s.Message == Message; });
}

// The object answers its window from WM_NCCREATE on, with Handle() set from
// that first message, to WM_NCDESTROY, after which Handle() is null.
TEST(BaseWindowTest, TheObjectAnswersItsWindowFromFirstToLastMessage) {
  std::vector<TSeen> seen;
  TRecordingWindow window(seen);
  window.Create();
  ASSERT_NE(window.Handle(), nullptr);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().Message, static_cast<UINT>(WM_NCCREATE));
  EXPECT_TRUE(Saw(seen, WM_CREATE));
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](const TSeen& s) { return s.HandleSet; }));
  wchar_t title[16]{};
  ::GetWindowTextW(window.Handle(), title, 16);
  EXPECT_STREQ(title, L"recording");  // the default procedure still answered WM_NCCREATE

  HWND handle = window.Handle();
  seen.clear();
  window.Destroy();
  EXPECT_TRUE(Saw(seen, WM_DESTROY));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().Message, static_cast<UINT>(WM_NCDESTROY));
  EXPECT_EQ(window.Handle(), nullptr);
  EXPECT_FALSE(::IsWindow(handle));
}

// The window goes with its object: through the object's own Destroy (its last
// messages reach it), or, when the derived object did not destroy it, without
// reaching the object any more.
TEST(BaseWindowTest, TheWindowGoesWithItsObject) {
  for (const bool destroyFirst : {true, false}) {
    SCOPED_TRACE(destroyFirst);
    std::vector<TSeen> seen;
    HWND handle = nullptr;
    {
      TRecordingWindow window(seen);
      window.DestroyFirst = destroyFirst;
      window.Create();
      handle = window.Handle();
      ASSERT_TRUE(::IsWindow(handle));
      seen.clear();
    }
    EXPECT_FALSE(::IsWindow(handle));
    EXPECT_EQ(Saw(seen, WM_NCDESTROY), destroyFirst);
  }
}

// A window that could not be made throws with the system's reason and leaves
// the object without a window.
TEST(BaseWindowTest, AWindowThatCannotBeMadeThrows) {
  {
    std::vector<TSeen> seen;
    TRecordingWindow window(seen);
    try {
      window.Create(L"OrvanePalladorTestNoSuchClass");
      ADD_FAILURE() << "no exception";
    } catch (const std::system_error& error) {
      // The system's own code for it (wine reports the class's absence in its own words).
      const int code = error.code().value();
      EXPECT_TRUE(code == ERROR_CANNOT_FIND_WND_CLASS || code == ERROR_CLASS_DOES_NOT_EXIST)
          << code;
      EXPECT_NE(std::string(error.what()).find("CreateWindowEx (recording)"), std::string::npos);
    }
    EXPECT_EQ(window.Handle(), nullptr);
  }
  std::vector<TSeen> seen;
  TRecordingWindow window(seen, true);
  EXPECT_THROW(window.Create(), std::system_error);
  EXPECT_EQ(window.Handle(), nullptr);
  EXPECT_TRUE(Saw(seen, WM_NCDESTROY));
  EXPECT_FALSE(::IsWindow(window.LastWindow));
}

}  // namespace
}  // namespace pallador
