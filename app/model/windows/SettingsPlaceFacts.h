#pragma once

#include <string>

namespace pallador {

// What the choice of the settings folder depends on on Windows, gathered from
// the system by SettingsPlaceFacts (app/model/SettingsPath.h).
struct TSettingsPlaceFacts {
  bool FileBesideExecutable = false;
  bool ExecutableFolderWritable = false;
  std::string LocalAppData;  // the user's local application data folder; empty when unknown
  // The folder is the one the program was installed to (the folder the setup
  // recorded). An administrator can write there, but settings do not belong
  // in it.
  bool ExecutableFolderIsInstallFolder = false;
};

}  // namespace pallador
