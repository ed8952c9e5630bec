// The settings folder on Windows: beside pallador.exe for a portable copy,
// %LOCALAPPDATA%\Orvane Pallador\ for a copy the setup installed (under
// Program Files a standard user may not write, and an administrator should not).
// clang-format off
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
// clang-format on

#include "app/model/SettingsPath.h"

#include <cctype>
#include <string>

#include "app/model/AppPath.h"
#include "app/model/windows/WideText.h"

namespace pallador {
namespace {

constexpr const char* kProgramFolder = "Orvane Pallador";
// The key of the program's entry in "Apps & features", which the setup writes
// with the folder it installed to (PALLADOR_UNINSTALL_KEY, from the build).
constexpr const wchar_t* kUninstallKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" PALLADOR_UNINSTALL_KEY;

bool IsSeparator(char C) {
  return C == '\\' || C == '/';
}

std::string WithSeparator(std::string Folder) {
  if (Folder.empty() || !IsSeparator(Folder.back())) Folder += '\\';
  return Folder;
}

// "C:\..." (either separator) or a UNC path "\\server\share\...": a folder
// that does not depend on the current drive or folder.
bool IsAbsolute(const std::string& Path) {
  if (Path.size() >= 3 && std::isalpha(static_cast<unsigned char>(Path[0])) != 0 &&
      Path[1] == ':' && IsSeparator(Path[2])) {
    return true;
  }
  return Path.size() >= 3 && IsSeparator(Path[0]) && IsSeparator(Path[1]) && !IsSeparator(Path[2]);
}

// The full path without trailing separators, for comparing two folders.
std::wstring FullFolder(const std::wstring& Folder) {
  const DWORD size = ::GetFullPathNameW(Folder.c_str(), 0, nullptr, nullptr);
  if (size == 0) return {};
  std::wstring full(size, L'\0');
  const DWORD length = ::GetFullPathNameW(Folder.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return {};
  full.resize(length);
  while (!full.empty() && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  return full;
}

// Windows compares file names without regard to case.
bool SameFolder(const std::wstring& A, const std::wstring& B) {
  const std::wstring fullA = FullFolder(A);
  const std::wstring fullB = FullFolder(B);
  return !fullA.empty() && !fullB.empty() &&
         ::CompareStringOrdinal(fullA.c_str(), static_cast<int>(fullA.size()), fullB.c_str(),
                                static_cast<int>(fullB.size()), TRUE) == CSTR_EQUAL;
}

// The folder the setup recorded in the machine's or the user's uninstall
// entry; empty when none. A 64-bit program reads the registry's 64-bit view,
// where the 64-bit setup writes.
std::wstring RecordedInstallFolder(HKEY Root) {
  DWORD bytes = 0;
  constexpr DWORD kFlags = RRF_RT_REG_SZ;
  if (::RegGetValueW(Root, kUninstallKey, L"InstallLocation", kFlags, nullptr, nullptr, &bytes) !=
          ERROR_SUCCESS ||
      bytes < sizeof(wchar_t)) {
    return {};
  }
  std::wstring folder(bytes / sizeof(wchar_t), L'\0');
  if (::RegGetValueW(Root, kUninstallKey, L"InstallLocation", kFlags, nullptr, folder.data(),
                     &bytes) != ERROR_SUCCESS) {
    return {};
  }
  folder.resize(bytes / sizeof(wchar_t));
  while (!folder.empty() && folder.back() == L'\0') folder.pop_back();
  return folder;
}

// Whether this process may make files in Folder (a save writes a new file
// and moves it over the old one): a file made there and gone at its close.
// The folder's access list alone does not tell: read-only media, a share's
// own rights and controlled folder access all refuse what it grants.
bool FolderWritable(const std::wstring& Folder) {
  const std::wstring probe = Folder + L"~pallador-" + std::to_wstring(::GetCurrentProcessId()) +
                             L"-" + std::to_wstring(::GetTickCount64()) + L".tmp";
  HANDLE file = ::CreateFileW(
      probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
      FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(file);
  return true;
}

std::string LocalAppDataFolder() {
  PWSTR folder = nullptr;
  std::string result;
  if (SUCCEEDED(
          ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DONT_VERIFY, nullptr, &folder))) {
    result = Narrow(folder);
  }
  ::CoTaskMemFree(folder);
  return result;
}

bool IsFolder(const std::wstring& Folder) {
  const DWORD attributes = ::GetFileAttributesW(Folder.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::string ChooseSettingsPath(const std::string& AppPath, const TSettingsPlaceFacts& Facts) {
  if (Facts.FileBesideExecutable ||
      (Facts.ExecutableFolderWritable && !Facts.ExecutableFolderIsInstallFolder)) {
    return AppPath;
  }
  if (!IsAbsolute(Facts.LocalAppData)) return AppPath;
  return WithSeparator(Facts.LocalAppData) + kProgramFolder + "\\";
}

TSettingsPlaceFacts SettingsPlaceFacts(const std::string& AppPath, const char* FileBaseName) {
  TSettingsPlaceFacts facts;
  const std::wstring folder = Widen(AppPath);
  facts.FileBesideExecutable =
      ::GetFileAttributesW((folder + Widen(FileBaseName)).c_str()) != INVALID_FILE_ATTRIBUTES;
  facts.ExecutableFolderWritable = IsFolder(folder) && FolderWritable(folder);
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    const std::wstring installed = RecordedInstallFolder(root);
    if (!installed.empty() && SameFolder(installed, folder)) {
      facts.ExecutableFolderIsInstallFolder = true;
    }
  }
  facts.LocalAppData = LocalAppDataFolder();
  return facts;
}

bool MakeSettingsFolder(const std::string& FileName) {
  const std::size_t slash = FileName.find_last_of("\\/");
  if (slash == std::string::npos) return true;  // the current folder
  const std::wstring folder = Widen(FileName.substr(0, slash));
  if (SameFolder(folder, Widen(AppPath()))) return true;
  // Each missing folder from the root down; what can't be made shows in the
  // check at the end. The root ("C:", "\\server\share") is never made.
  for (std::size_t i = 1; i <= folder.size(); ++i) {
    if (i < folder.size() && folder[i] != L'\\' && folder[i] != L'/') continue;
    const std::wstring part = folder.substr(0, i);
    if (part.back() == L':' || IsFolder(part)) continue;
    ::CreateDirectoryW(part.c_str(), nullptr);
  }
  return IsFolder(folder);
}

}  // namespace pallador
