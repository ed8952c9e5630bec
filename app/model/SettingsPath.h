#pragma once

#include <string>

// TSettingsPlaceFacts, what the choice depends on: its fields differ per OS
// (posix/ or windows/ on the include path).
#include "SettingsPlaceFacts.h"

namespace pallador {

// Where the settings file lives: beside the executable when a settings file is
// already there or when its folder is writable and is not the install folder
// (a portable copy, the build tree); otherwise (an installed program) in the
// user's folder: on POSIX systems $XDG_CONFIG_HOME (default ~/.config) in a
// folder named "pallador", on Windows %LOCALAPPDATA% in a folder named
// "Orvane Pallador".
// One implementation per OS: posix/SettingsPath.cpp, windows/SettingsPath.cpp.

// The settings folder, ending with the separator. A user folder that is empty
// or relative is ignored (as the XDG rules ask); with no usable user folder at
// all the executable's folder stays (a save there then fails, as for any
// unwritable folder).
std::string ChooseSettingsPath(const std::string& AppPath, const TSettingsPlaceFacts& Facts);

// The facts for a program in AppPath (ending with the separator), its
// settings file named FileBaseName: the file system for the folder and the
// file; on POSIX systems the environment for XDG_CONFIG_HOME and HOME (the
// user database when HOME is unset), the build's install folder; on Windows
// the known folder for local application data and the install folder that
// the setup recorded in the program's uninstall entry.
TSettingsPlaceFacts SettingsPlaceFacts(const std::string& AppPath, const char* FileBaseName);

// The folder of the settings file, ending with '/'. Set once at program start,
// after AppPath; until then (and in tests that only set AppPath) it is AppPath().
std::string SettingsPath();
void SetSettingsPath(std::string Path);

// The paths at program start: AppPath from the running executable's file name
// (FallbackExecutable when the system does not tell), then the folder chosen
// for the settings file FileBaseName.
void SetPathsFromExecutable(const std::string& FallbackExecutable, const char* FileBaseName);

// Makes the folder of the settings file FileName (its missing parents too; on
// POSIX systems mode 0700), unless it is the executable's folder, which is
// never made.
// Called before each save, so that the user's folder appears with the first
// save. False when the folder can't be made.
bool MakeSettingsFolder(const std::string& FileName);

}  // namespace pallador
