#include "app/model/AppPath.h"

#include <utility>

// The executable's own name and folder, as each OS gives them, are in
// posix/AppPathPosix.cpp and windows/AppPathWindows.cpp.

namespace pallador {
namespace {

std::string& AppPathValue() {
  static std::string value;
  return value;
}

}  // namespace

const std::string& AppPath() {
  return AppPathValue();
}

void SetAppPath(std::string Path) {
  AppPathValue() = std::move(Path);
}

}  // namespace pallador
