// Windows keeps the settings beside the executable, always: no user folder to
// choose or to make.
#include "app/SettingsPath.h"

#include <utility>

#include "app/AppPath.h"

namespace pallador {
namespace {

std::string& SettingsPathValue() {
  static std::string value;
  return value;
}

}  // namespace

std::string SettingsPath() {
  const std::string& chosen = SettingsPathValue();
  return chosen.empty() ? AppPath() : chosen;
}

void SetSettingsPath(std::string Path) {
  SettingsPathValue() = std::move(Path);
}

void SetPathsFromExecutable(const std::string& FallbackExecutable, const char* /*FileBaseName*/) {
  std::string executable = ExecutableFileName();
  if (executable.empty()) executable = FallbackExecutable;
  SetAppPath(AppPathFromExecutable(executable));
  SetSettingsPath(AppPath());
}

bool MakeSettingsFolder(const std::string& /*FileName*/) {
  return true;
}

}  // namespace pallador
