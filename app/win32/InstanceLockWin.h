#pragma once

// One running copy per settings file on Windows. The copy that runs holds a
// named mutex in the session's namespace, named after the settings file's full
// path in one spelling (case-folded: Windows compares file names without regard
// to case), and marks its main window with that name as a window property. A
// later start on the same file finds the mutex, brings the marked window of
// the main window's class to the front and ends; copies on other settings
// files hold other names. The mutex goes with the process however it ends.
// Thread: main thread.

#include <windows.h>

#include <string>

namespace pallador {

// The mutex's name for SettingsFile: "Local\" and the name every OS uses for
// the file (InstanceName), from the full path (relative to the current folder,
// "/" or "\", "." and "..", the "\\?\" prefix, short 8.3 names of existing
// folders, any case: one name).
std::wstring InstanceMutexName(const std::string& SettingsFile);

class TInstanceLockWin {
 public:
  TInstanceLockWin() = default;
  ~TInstanceLockWin();
  TInstanceLockWin(const TInstanceLockWin&) = delete;
  TInstanceLockWin& operator=(const TInstanceLockWin&) = delete;

  // Takes the mutex for SettingsFile. True when this copy holds it now, or
  // when it can't tell (the start goes on); false when another copy holds it:
  // that copy's window, once it shows (within a few seconds), has been
  // restored if minimised and brought to the front.
  bool Claim(const std::string& SettingsFile);

  // Marks Window as the window of the copy that holds the mutex, for a later
  // start to find; the mark goes with the window.
  void Publish(HWND Window) const;

 private:
  HANDLE Mutex_ = nullptr;
  std::wstring Name_;
};

}  // namespace pallador
