#include "app/win32/InstanceLockWin.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "app/model/windows/WideText.h"
#include "app/win32/MainWindowWin.h"
#include "app/win32/MessageLoop.h"
#include "support/SettingsFile.h"
#include "support/Wait.h"

namespace pallador {
namespace {

struct TSpellingCase {
  const char* Name;
  std::string A;
  std::string B;
  bool Same;
};

std::string Repeat(const std::string& Part, int Count) {
  std::string result;
  for (int i = 0; i < Count; ++i) result += Part;
  return result;
}

// Every spelling of one file gives one name; other files give others.
TEST(InstanceMutexName, OneNamePerSettingsFileWhateverItsSpelling) {
  const std::string longFolder = "C:\\" + Repeat("show folder\\", 30);  // > MAX_PATH
  const std::string here = std::filesystem::current_path().string();
  const std::vector<TSpellingCase> cases = {
      {"case", R"(C:\Shows\Pallador\config_unibridge.xml)",
       R"(c:\SHOWS\pallador\CONFIG_UNIBRIDGE.XML)", true},
      {"case beyond ASCII", "C:\\Sh\xc3\xb6ws\\\xc3\x89t\xc3\xa9\\config_unibridge.xml",
       "C:\\SH\xc3\x96WS\\\xc3\xa9T\xc3\x89\\config_unibridge.xml", true},
      {"forward slashes", R"(C:\Shows\config_unibridge.xml)", "C:/Shows/config_unibridge.xml",
       true},
      {"doubled separators", R"(C:\Shows\config_unibridge.xml)",
       R"(C:\\Shows\\\config_unibridge.xml)", true},
      {"dot and dot-dot", R"(C:\Shows\config_unibridge.xml)",
       R"(C:\Shows\.\Other\..\config_unibridge.xml)", true},
      {"verbatim prefix", R"(C:\Shows\config_unibridge.xml)",
       R"(\\?\C:\Shows\config_unibridge.xml)", true},
      {"share", R"(\\Server\Shows\config_unibridge.xml)", "//server/SHOWS/config_unibridge.xml",
       true},
      {"verbatim share", R"(\\server\shows\config_unibridge.xml)",
       R"(\\?\UNC\server\shows\config_unibridge.xml)", true},
      {"relative to the current folder", "config_unibridge.xml", here + "\\config_unibridge.xml",
       true},
      {"long path, case", longFolder + "config_unibridge.xml", longFolder + "CONFIG_UNIBRIDGE.XML",
       true},
      {"other folder", R"(C:\Shows\A\config_unibridge.xml)", R"(C:\Shows\B\config_unibridge.xml)",
       false},
      {"other drive", R"(C:\Shows\config_unibridge.xml)", R"(D:\Shows\config_unibridge.xml)",
       false},
      {"long paths apart only at the end", longFolder + "a\\config_unibridge.xml",
       longFolder + "b\\config_unibridge.xml", false},
      {"share and drive", R"(\\server\Shows\config_unibridge.xml)",
       R"(C:\Shows\config_unibridge.xml)", false},
  };
  for (const TSpellingCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::wstring a = InstanceMutexName(c.A);
    const std::wstring b = InstanceMutexName(c.B);
    EXPECT_EQ(a == b, c.Same) << Narrow(a) << " / " << Narrow(b);
    // A name of the session's namespace, with no further backslash, of fixed length.
    for (const std::wstring& name : {a, b}) {
      ASSERT_EQ(name.rfind(L"Local\\", 0), 0U) << Narrow(name);
      EXPECT_EQ(name.find(L'\\', 6), std::wstring::npos) << Narrow(name);
      EXPECT_EQ(name.size(), InstanceMutexName("C:\\x").size()) << Narrow(name);
    }
  }
}

TEST(InstanceMutexName, AShortFolderNameIsTheLongOne) {
  testsupport::TTempDir dir;
  const std::filesystem::path folder = dir.Path() / "Show Folder With A Long Name";
  std::filesystem::create_directory(folder);
  wchar_t shortName[MAX_PATH] = {};
  const DWORD length = ::GetShortPathNameW(folder.wstring().c_str(), shortName, MAX_PATH);
  ASSERT_GT(length, 0U);
  ASSERT_LT(length, static_cast<DWORD>(MAX_PATH));
  if (std::wstring(shortName) == folder.wstring()) GTEST_SKIP() << "no short names here";
  EXPECT_EQ(InstanceMutexName(Narrow(shortName) + "\\config_unibridge.xml"),
            InstanceMutexName((folder / "config_unibridge.xml").string()));
}

// Top-level windows of the main window's class, as the program's, shown
// minimised. The class's procedure is the default one, as the program's is
// until its window attaches its own.
class InstanceLockWinTest : public ::testing::Test {
 protected:
  static HWND MakeMinimisedWindow() {
    WNDCLASSEXW known{};
    known.cbSize = sizeof known;
    if (::GetClassInfoExW(::GetModuleHandleW(nullptr), kMainWindowClass, &known) == FALSE) {
      WNDCLASSEXW windowClass{};
      windowClass.cbSize = sizeof windowClass;
      windowClass.lpfnWndProc = DefWindowProcW;
      windowClass.hInstance = ::GetModuleHandleW(nullptr);
      windowClass.lpszClassName = kMainWindowClass;
      EXPECT_NE(::RegisterClassExW(&windowClass), 0);
    }
    HWND window = ::CreateWindowExW(0, kMainWindowClass, L"copy", WS_OVERLAPPEDWINDOW, 10, 10, 200,
                                    100, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    EXPECT_NE(window, nullptr);
    ::ShowWindow(window, SW_SHOWMINNOACTIVE);
    EXPECT_TRUE(::IsIconic(window));
    return window;
  }

  void TearDown() override {
    for (HWND window : Windows) ::DestroyWindow(window);
    DispatchWaitingMessages();
  }

  static bool Restored(HWND Window) {
    DispatchWaitingMessages();
    return ::IsIconic(Window) == FALSE && ::IsWindowVisible(Window) != FALSE;
  }

  testsupport::TTempDir Dir;
  std::vector<HWND> Windows;
};

// Two copies on their own files run side by side; a later start on either
// file is refused and brings that file's window back, not the other's.
TEST_F(InstanceLockWinTest, ASecondStartOnTheSameFileRestoresThatFilesWindow) {
  const std::string fileA = (Dir.Path() / "a" / "config_unibridge.xml").string();
  const std::string fileB = (Dir.Path() / "b" / "config_unibridge.xml").string();
  TInstanceLockWin copyA;
  TInstanceLockWin copyB;
  ASSERT_TRUE(copyA.Claim(fileA));
  ASSERT_TRUE(copyB.Claim(fileB));
  Windows = {MakeMinimisedWindow(), MakeMinimisedWindow()};
  copyA.Publish(Windows[0]);
  copyB.Publish(Windows[1]);

  TInstanceLockWin laterA;
  std::string spelledOtherwise = fileA;
  for (char& c : spelledOtherwise)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(laterA.Claim(spelledOtherwise));
  EXPECT_TRUE(testsupport::WaitUntil([&] { return Restored(Windows[0]); }));
  EXPECT_EQ(::GetForegroundWindow(), Windows[0]);
  EXPECT_TRUE(::IsIconic(Windows[1]));
}

// While the running window waits on its port dialog, the dialog comes to the
// front: the window itself takes no input then.
TEST_F(InstanceLockWinTest, ASecondStartBringsTheOpenDialogToTheFront) {
  const std::string file = (Dir.Path() / "config_unibridge.xml").string();
  TInstanceLockWin first;
  ASSERT_TRUE(first.Claim(file));
  Windows = {MakeMinimisedWindow()};
  first.Publish(Windows[0]);
  ::ShowWindow(Windows[0], SW_RESTORE);
  HWND dialog = ::CreateWindowExW(0, L"STATIC", L"dialog", WS_POPUP | WS_CAPTION, 20, 20, 100, 50,
                                  Windows[0], nullptr, ::GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(dialog, nullptr);
  Windows.push_back(dialog);
  ::ShowWindow(dialog, SW_SHOW);
  ::EnableWindow(Windows[0], FALSE);
  HWND other = ::CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW, 40, 40, 100, 50,
                                 nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  Windows.push_back(other);
  ::ShowWindow(other, SW_SHOW);
  ::SetForegroundWindow(other);
  DispatchWaitingMessages();

  TInstanceLockWin later;
  EXPECT_FALSE(later.Claim(file));
  EXPECT_TRUE(testsupport::WaitUntil([&] {
    DispatchWaitingMessages();
    return ::GetForegroundWindow() == dialog;
  }));
}

// The name goes with the copy that held it, and the mark with its window: a
// start after them runs, and one while no window is marked ends all the same.
TEST_F(InstanceLockWinTest, TheNameAndTheMarkGoWithTheirHolders) {
  const std::string file = (Dir.Path() / "config_unibridge.xml").string();
  {
    TInstanceLockWin first;
    ASSERT_TRUE(first.Claim(file));
    HWND window = MakeMinimisedWindow();
    first.Publish(window);
    const std::wstring name = InstanceMutexName(file);
    EXPECT_NE(::GetPropW(window, name.c_str()), nullptr);
    ::DestroyWindow(window);
    EXPECT_EQ(::GlobalFindAtomW(name.c_str()), 0) << "the mark outlived its window";
    // The running copy without a window: refused, after the wait for one.
    TInstanceLockWin later;
    EXPECT_FALSE(later.Claim(file));
  }
  TInstanceLockWin next;
  EXPECT_TRUE(next.Claim(file));
}

}  // namespace
}  // namespace pallador
