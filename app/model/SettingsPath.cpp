#include "app/model/SettingsPath.h"

#include <string>
#include <utility>

#include "app/model/AppPath.h"

// The settings file's path as the program holds it; where it lies is chosen
// per OS (ChooseSettingsPath and SettingsPlaceFacts, in the OS folder).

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

void SetPathsFromExecutable(const std::string& FallbackExecutable, const char* FileBaseName) {
  std::string executable = ExecutableFileName();
  if (executable.empty()) executable = FallbackExecutable;
  SetAppPath(AppPathFromExecutable(executable));
  SetSettingsPath(ChooseSettingsPath(AppPath(), SettingsPlaceFacts(AppPath(), FileBaseName)));
}

}  // namespace pallador
