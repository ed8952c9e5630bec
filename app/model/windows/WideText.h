#pragma once

// The model's texts are UTF-8; the W entry points take UTF-16.

#include <string>

namespace pallador {

std::wstring Widen(const std::string& Utf8);
std::string Narrow(const std::wstring& Utf16);

}  // namespace pallador
