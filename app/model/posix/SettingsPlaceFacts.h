#pragma once

#include <optional>
#include <string>

namespace pallador {

// What the choice of the settings folder depends on on POSIX systems, gathered
// from the system by SettingsPlaceFacts (app/model/SettingsPath.h).
struct TSettingsPlaceFacts {
  bool FileBesideExecutable = false;
  bool ExecutableFolderWritable = false;
  std::optional<std::string> XdgConfigHome;  // absent when the variable is unset
  std::string Home;                          // empty when unknown
  // The folder is the one the program was installed to (bin/ under the
  // install prefix). An administrator can write there, but settings do not
  // belong in it.
  bool ExecutableFolderIsInstallFolder = false;
};

}  // namespace pallador
