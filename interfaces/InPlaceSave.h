#pragma once

// The save of a settings file over itself, for a folder that takes no
// temporary file beside it. The new text is first appended after the old one
// as a journal that a load takes once it is whole, then written over the
// front, and the file is cut to it last. A kill, a full disk or a failed write
// at any step leaves a file that reads as the old text or the new one.
// Thread: the caller's.

#include <cstdint>
#include <optional>
#include <string_view>

namespace pallador {

// The open settings file, as the in-place save uses it.
class TInPlaceFile {
 public:
  virtual ~TInPlaceFile() = default;
  virtual std::optional<std::uint64_t> Size() = 0;
  // True only when every byte was written.
  virtual bool WriteAt(std::uint64_t Offset, std::string_view Bytes) = 0;
  virtual bool Truncate(std::uint64_t Size) = 0;
  // Makes what was written so far survive a power loss.
  virtual bool Sync() = 0;
};

// Replaces the file's content by Text; false on any failure (the file then
// still reads, through SettingsText, as the old text or as Text).
bool SaveInPlace(TInPlaceFile& File, std::string_view Text);

// The settings text that a file's bytes hold: the new text of an in-place
// save stopped after its journal was whole, the old text of one stopped
// before; the bytes themselves for any other file.
std::string_view SettingsText(std::string_view Bytes);

}  // namespace pallador
