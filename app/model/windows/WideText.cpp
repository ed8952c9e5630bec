/*
 * Converts between the model's UTF-8 strings and the UTF-16 strings of the Windows W functions,
 * each in two passes: one call sizes the result, the second fills it.
 */
#include "app/model/windows/WideText.h"

#include <windows.h>

namespace pallador {

std::wstring Widen(const std::string& Utf8) {
  if (Utf8.empty()) return {};
  const int length = static_cast<int>(Utf8.size());
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), length, nullptr, 0);
  // A failed size query gives an empty string, never a partly filled one.
  if (size <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), length, wide.data(), size);
  return wide;
}

std::string Narrow(const std::wstring& Utf16) {
  if (Utf16.empty()) return {};
  const int length = static_cast<int>(Utf16.size());
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, Utf16.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string utf8(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, Utf16.data(), length, utf8.data(), size, nullptr, nullptr);
  return utf8;
}

}  // namespace pallador
