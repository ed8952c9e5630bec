#pragma once

// Conversions of settings-file text that the XML parsers do not make alike.

#include <string>
#include <string_view>

namespace pallador {

// Whether Name is the declared encoding of Windows' "ANSI" code page for
// Western languages (windows-1252 and its aliases), in any letter case.
bool IsWindows1252Name(std::string_view Name);

// Windows-1252 bytes as UTF-8. The five bytes the code page leaves undefined
// become the control characters of the same number, as Windows converts them.
std::string Windows1252ToUtf8(std::string_view Bytes);

// Bytes meant as UTF-8 with some bytes of an "ANSI" editor among them: every
// well-formed UTF-8 sequence is kept, every other byte is read as windows-1252.
std::string Utf8OrWindows1252(std::string_view Bytes);

// Whether Bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool IsUtf8(std::string_view Bytes);

}  // namespace pallador
