// commctrl's window subclassing needs the types of windows.h first.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include "app/win32/InstanceLockWin.h"

#include <chrono>

#include "app/model/InstanceName.h"
#include "app/model/windows/WideText.h"
#include "app/win32/MainWindowWin.h"

namespace pallador {
namespace {

// A copy that has just taken the mutex needs a moment to show its window.
constexpr auto kWindowWait = std::chrono::seconds(5);
constexpr DWORD kWindowPollMs = 50;
constexpr UINT_PTR kUnmarkSubclassId = 1;

std::wstring FullPath(const std::wstring& Path) {
  const DWORD size = ::GetFullPathNameW(Path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return Path;
  std::wstring full(size, L'\0');
  const DWORD length = ::GetFullPathNameW(Path.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return Path;
  full.resize(length);
  return full;
}

// The folder's long name when it exists ("PROGRA~1" is "Program Files").
std::wstring LongFolderName(const std::wstring& Path) {
  const std::size_t slash = Path.find_last_of(L'\\');
  if (slash == std::wstring::npos || slash == 0) return Path;
  const std::wstring folder = Path.substr(0, slash);
  const DWORD size = ::GetLongPathNameW(folder.c_str(), nullptr, 0);
  if (size == 0) return Path;
  std::wstring longer(size, L'\0');
  const DWORD length = ::GetLongPathNameW(folder.c_str(), longer.data(), size);
  if (length == 0 || length >= size) return Path;
  longer.resize(length);
  return longer + Path.substr(slash);
}

// "\\?\C:\..." and "\\?\UNC\server\..." name the same files as "C:\..." and "\\server\...".
std::wstring WithoutVerbatimPrefix(const std::wstring& Path) {
  if (Path.rfind(LR"(\\?\UNC\)", 0) == 0) return L"\\" + Path.substr(7);
  if (Path.rfind(LR"(\\?\)", 0) == 0) return Path.substr(4);
  return Path;
}

// Upper case by the invariant locale's table, as the file system compares names.
std::wstring CaseFolded(const std::wstring& Path) {
  if (Path.empty()) return Path;
  const int length = static_cast<int>(Path.size());
  std::wstring folded(Path.size(), L'\0');
  if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, Path.c_str(), length, folded.data(),
                      length, nullptr, nullptr, 0) != length) {
    return Path;
  }
  return folded;
}

HWND MarkedWindow(const std::wstring& Name) {
  for (HWND window = ::FindWindowExW(nullptr, nullptr, kMainWindowClass, nullptr);
       window != nullptr; window = ::FindWindowExW(nullptr, window, kMainWindowClass, nullptr)) {
    if (::GetPropW(window, Name.c_str()) != nullptr) return window;
  }
  return nullptr;
}

// A start the user made may take the foreground, and give it to the running
// window; the running copy could not take it by itself. The window's open
// dialog, if any, gets it: the window takes no input while the dialog is open.
// Asynchronous: a copy that hangs does not hang this start too.
void BringToFront(HWND Window) {
  ::ShowWindowAsync(Window, ::IsIconic(Window) != FALSE ? SW_RESTORE : SW_SHOW);
  ::SetForegroundWindow(::GetLastActivePopup(Window));
}

// Removes the mark as the window goes: a property must not outlive its window.
LRESULT CALLBACK UnmarkOnDestroy(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam,
                                 UINT_PTR /*Id*/, DWORD_PTR Atom) {
  if (Message == WM_NCDESTROY) {
    const auto atom = static_cast<ATOM>(Atom);
    ::RemovePropW(Window, MAKEINTATOM(atom));
    ::GlobalDeleteAtom(atom);
    ::RemoveWindowSubclass(Window, &UnmarkOnDestroy, kUnmarkSubclassId);
  }
  return ::DefSubclassProc(Window, Message, WParam, LParam);
}

}  // namespace

std::wstring InstanceMutexName(const std::string& SettingsFile) {
  const std::wstring path = LongFolderName(FullPath(WithoutVerbatimPrefix(Widen(SettingsFile))));
  return L"Local\\" + Widen(InstanceName(Narrow(CaseFolded(path))));
}

TInstanceLockWin::~TInstanceLockWin() {
  if (Mutex_ != nullptr) ::CloseHandle(Mutex_);
}

bool TInstanceLockWin::Claim(const std::string& SettingsFile) {
  Name_ = InstanceMutexName(SettingsFile);
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, Name_.c_str());
  const DWORD error = ::GetLastError();
  if (mutex != nullptr && error != ERROR_ALREADY_EXISTS) {
    Mutex_ = mutex;
    return true;
  }
  // Held by another copy (one of another user or elevation refuses access);
  // this start lets go at once, so that the name goes with that copy.
  if (mutex != nullptr) ::CloseHandle(mutex);
  if (mutex == nullptr && error != ERROR_ACCESS_DENIED) return true;
  const auto deadline = std::chrono::steady_clock::now() + kWindowWait;
  for (;;) {
    HWND window = MarkedWindow(Name_);
    if (window != nullptr && ::IsWindowVisible(window) != FALSE) {
      BringToFront(window);
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ::Sleep(kWindowPollMs);
  }
}

void TInstanceLockWin::Publish(HWND Window) const {
  const ATOM atom = ::GlobalAddAtomW(Name_.c_str());
  if (atom == 0) return;
  if (::SetPropW(Window, MAKEINTATOM(atom), Window) == FALSE ||
      ::SetWindowSubclass(Window, &UnmarkOnDestroy, kUnmarkSubclassId, atom) == FALSE) {
    ::RemovePropW(Window, MAKEINTATOM(atom));
    ::GlobalDeleteAtom(atom);
  }
}

}  // namespace pallador
