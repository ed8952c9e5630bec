/*
 * Picks the settings folder on POSIX systems. The folder beside the executable is used when a
 * settings file is already there, or when that folder is writable and is not the install folder.
 * Otherwise the settings go in a pallador subfolder of XDG_CONFIG_HOME or of ~/.config.
 * SettingsPlaceFacts gathers the inputs from the file system and environment, ChooseSettingsPath
 * decides from those facts alone, and MakeSettingsFolder creates the chosen folder before a save.
 */
#include "app/model/SettingsPath.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "app/model/AppPath.h"

namespace pallador {
namespace {

constexpr const char* kProgramFolder = "pallador";

std::string WithSeparator(std::string Folder) {
  if (Folder.empty() || Folder.back() != '/') Folder += '/';
  return Folder;
}

bool IsAbsolute(const std::string& Path) {
  return !Path.empty() && Path.front() == '/';
}

std::string HomeFromUserDatabase() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it names no limit; 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr) {
    return {};
  }
  return found->pw_dir;
}

}  // namespace

std::string ChooseSettingsPath(const std::string& AppPath, const TSettingsPlaceFacts& Facts) {
  if (Facts.FileBesideExecutable ||
      (Facts.ExecutableFolderWritable && !Facts.ExecutableFolderIsInstallFolder)) {
    return AppPath;
  }
  std::string configHome;
  // A relative XDG_CONFIG_HOME is passed over; with HOME=/home/u the result is
  // /home/u/.config/pallador/.
  if (Facts.XdgConfigHome && IsAbsolute(*Facts.XdgConfigHome)) {
    configHome = WithSeparator(*Facts.XdgConfigHome);
  } else if (IsAbsolute(Facts.Home)) {
    configHome = WithSeparator(Facts.Home) + ".config/";
  } else {
    // With no absolute base folder, the settings stay beside the executable.
    return AppPath;
  }
  return configHome + kProgramFolder + "/";
}

TSettingsPlaceFacts SettingsPlaceFacts(const std::string& AppPath, const char* FileBaseName) {
  TSettingsPlaceFacts facts;
  std::error_code error;
  facts.FileBesideExecutable = std::filesystem::exists(AppPath + FileBaseName, error);
  // The effective user's right to make files there (a save renames a new file in).
  facts.ExecutableFolderWritable =
      ::faccessat(AT_FDCWD, AppPath.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME")) facts.XdgConfigHome = xdg;
#ifdef PALLADOR_INSTALL_BINDIR
  const std::filesystem::path installed =
      std::filesystem::weakly_canonical(PALLADOR_INSTALL_BINDIR, error);
  facts.ExecutableFolderIsInstallFolder =
      !installed.empty() && std::filesystem::equivalent(AppPath, installed, error);
#endif
  const char* home = std::getenv("HOME");
  facts.Home = home != nullptr && *home != '\0' ? std::string(home) : HomeFromUserDatabase();
  return facts;
}

bool MakeSettingsFolder(const std::string& FileName) {
  const std::filesystem::path folder = std::filesystem::path(FileName).parent_path();
  // A file in the current folder or in the executable's own folder needs no folder made.
  if (folder.empty() || WithSeparator(folder.string()) == AppPath()) return true;
  std::filesystem::path partial;
  for (const std::filesystem::path& part : folder) {
    partial /= part;
    // Each prefix is made in turn, "/", "/home", "/home/u" and so on; existing ones give EEXIST
    // and are passed over, and 0700 keeps new folders to the user.
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  std::error_code error;
  // EEXIST also comes from a plain file of that name, so only this check confirms a folder.
  return std::filesystem::is_directory(folder, error);
}

}  // namespace pallador
