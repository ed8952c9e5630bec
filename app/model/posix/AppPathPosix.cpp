/*
 * Derives the program's folder, always ending in a slash, from the executable's path, which is
 * read from the /proc/self/exe link; an unreadable link gives an empty name.
 */
#include <filesystem>
#include <string>
#include <system_error>

#include "app/model/AppPath.h"

namespace pallador {

std::string AppPathFromExecutable(const std::string& ExecutableFileName) {
  const std::size_t slash = ExecutableFileName.rfind('/');
  // A bare file name lies in the current directory.
  std::string directory = slash == std::string::npos ? "." : ExecutableFileName.substr(0, slash);
  // "/usr/bin/x" gives "/usr/bin/"; "/x" gives an empty prefix, which becomes "/".
  if (directory.empty() || directory.back() != '/') directory += '/';
  return directory;
}

std::string ExecutableFileName() {
  std::error_code error;
  const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

}  // namespace pallador
