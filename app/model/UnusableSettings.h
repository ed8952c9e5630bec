#pragma once

// A settings file that the start could not use would be written over by the
// first save with the slots of this run (the defaults, unless the user changes
// them). Before that, its bytes are kept beside it under a name of their own,
// and standard error says which file, why, and where the copy is.
// Main thread, at start.

#include <cstdio>
#include <optional>
#include <string>

#include "interfaces/ConfigDocument.h"

namespace pallador {

// Why the start could not use the file loaded into Document, or nothing when
// it used it or found none: the load's reason, no "interfaces" element, or a
// slot count other than seventeen (the start then takes the defaults).
std::optional<std::string> UnusableReason(TConfigDocument& Document);

// Copies FileName's bytes to "<FileName>.unusable", or when that exists to the
// first free "<FileName>.unusable.<n>" (an earlier copy is never written
// over). The copy's name, or nothing with Error set.
std::optional<std::string> KeepUnusableCopy(const std::string& FileName, std::string& Error);

// Checks what the start loaded from FileName into Document; for an unusable
// file, keeps its copy and writes one notice to Notices (as does a settings
// name that is not a file). False when the file must not be written over: it
// is unusable and no copy could be made.
bool KeepUnusableSettings(const std::string& FileName, TConfigDocument& Document,
                          std::FILE* Notices);

}  // namespace pallador
