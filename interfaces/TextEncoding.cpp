/*
 * Turns settings-file bytes into UTF-8. Windows-1252 bytes are mapped one by one to code points
 * and then encoded, and SequenceLength decides, at each position, whether a well-formed UTF-8
 * sequence starts there. Utf8OrWindows1252 keeps such sequences and reads every other byte as
 * windows-1252. IsUtf8 accepts the bytes only when every position it reaches starts one. Nothing
 * is shared between calls.
 */
#include "interfaces/TextEncoding.h"

#include <array>
#include <cstdint>

namespace pallador {
namespace {

// Bytes 0x80 to 0x9F; the rest of the code page is Latin-1.
constexpr std::array<char32_t, 32> kHighControls{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Encodes in at most three bytes, since callers pass only single bytes and entries of
// kHighControls, all below 0x10000. Example: 0xE9 gives 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
void AppendUtf8(std::string& Out, char32_t C) {
  if (C < 0x80) {
    Out += static_cast<char>(C);
  } else if (C < 0x800) {
    Out += static_cast<char>(0xC0 | (C >> 6));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else {
    Out += static_cast<char>(0xE0 | (C >> 12));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  }
}

void AppendWindows1252(std::string& Out, char Byte) {
  const auto byte = static_cast<unsigned char>(Byte);
  // Only bytes 0x80 to 0x9F go through the table, at index byte - 0x80; every other byte is its
  // own code point.
  AppendUtf8(Out, byte >= 0x80 && byte < 0xA0 ? kHighControls.at(byte - 0x80U) : byte);
}

// The length of the well-formed UTF-8 sequence at Bytes[At], 0 when there is none.
std::size_t SequenceLength(std::string_view Bytes, std::size_t At) {
  const auto lead = static_cast<unsigned char>(Bytes[At]);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  char32_t c = 0;
  // 0xC0 and 0xC1 fall to the else branch, since they could only start an overlong two-byte form.
  if (lead >= 0xC2 && lead < 0xE0) {
    length = 2;
    c = lead & 0x1FU;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    length = 3;
    c = lead & 0x0FU;
  } else if (lead >= 0xF0 && lead < 0xF5) {
    length = 4;
    c = lead & 0x07U;
  } else {
    return 0;
  }
  // A sequence cut off by the end of Bytes counts as none, so its lead byte falls back to
  // windows-1252.
  if (At + length > Bytes.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(Bytes[At + k]);
    if ((next & 0xC0U) != 0x80U) return 0;
    c = (c << 6U) | (next & 0x3FU);
  }
  constexpr std::array<char32_t, 5> kSmallest{0, 0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms by the smallest value each length may carry (E0 80 80 decodes to 0,
  // below 0x800), values past 0x10FFFF, and surrogates.
  if (c < kSmallest.at(length) || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return 0;
  return length;
}

char Lower(char C) {
  return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C;
}

}  // namespace

bool IsWindows1252Name(std::string_view Name) {
  std::string lower;
  for (const char c : Name) lower += Lower(c);
  return lower == "windows-1252" || lower == "cp1252" || lower == "x-cp1252" || lower == "ms-ansi";
}

std::string Windows1252ToUtf8(std::string_view Bytes) {
  std::string text;
  text.reserve(Bytes.size() + Bytes.size() / 4);
  for (const char c : Bytes) AppendWindows1252(text, c);
  return text;
}

std::string Utf8OrWindows1252(std::string_view Bytes) {
  std::string text;
  text.reserve(Bytes.size() + Bytes.size() / 4);
  for (std::size_t i = 0; i < Bytes.size();) {
    const std::size_t length = SequenceLength(Bytes, i);
    if (length == 0) {
      AppendWindows1252(text, Bytes[i]);
      ++i;
    } else {
      text.append(Bytes.substr(i, length));
      i += length;
    }
  }
  return text;
}

bool IsUtf8(std::string_view Bytes) {
  for (std::size_t i = 0; i < Bytes.size();) {
    const std::size_t length = SequenceLength(Bytes, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace pallador
