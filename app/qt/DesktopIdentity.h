#pragma once

namespace pallador {

// The menu entry's id: the installed desktop file's name without ".desktop".
inline constexpr const char* kDesktopEntryId = "org.orvane.Pallador";

// Names the application after its menu entry and gives its windows the
// program's icon, built into the binary so that a copy run from the build
// tree carries it too. Call once, after the QApplication exists.
// Thread: main thread.
void InstallDesktopIdentity();

}  // namespace pallador
