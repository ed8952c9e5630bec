#pragma once

#include <string>

namespace pallador {

// The name one running copy holds for its settings file: the same text on every
// OS, of fixed length whatever the path's (64-bit FNV-1a of CanonicalPath's
// bytes), with no backslash, so that it fits where the OS names its objects.
// Each OS brings its path to one spelling first (on Windows: full, case-folded).
std::string InstanceName(const std::string& CanonicalPath);

}  // namespace pallador
