#include <windows.h>

#include <string>

#include "app/model/AppPath.h"

namespace pallador {

// "C:\Show\pallador.exe" -> "C:\Show\", "C:\pallador.exe" -> "C:\" (the
// root keeps its one backslash), "\\server\share\pallador.exe" ->
// "\\server\share\". Either separator is a separator.
std::string AppPathFromExecutable(const std::string& ExecutableFileName) {
  const std::size_t slash = ExecutableFileName.find_last_of("\\/");
  if (slash == std::string::npos) {
    // "C:pallador.exe" lies in the drive's current folder; a bare name in ours.
    if (ExecutableFileName.size() >= 2 && ExecutableFileName[1] == ':') {
      return ExecutableFileName.substr(0, 2) + ".\\";
    }
    return ".\\";
  }
  std::string directory = ExecutableFileName.substr(0, slash + 1);
  directory.back() = '\\';
  return directory;
}

// GetModuleFileNameW, as UTF-8; empty when the name does not fit or fails.
std::string ExecutableFileName() {
  std::wstring wide(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, wide.data(), static_cast<DWORD>(wide.size()));
    if (length == 0) return {};
    if (length < wide.size()) {
      wide.resize(length);
      break;
    }
    if (wide.size() >= 32768) return {};  // longer than any Windows path
    wide.resize(wide.size() * 2);
  }
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string name(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), name.data(), size,
                        nullptr, nullptr);
  return name;
}

}  // namespace pallador
