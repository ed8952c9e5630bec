#pragma once

#include <string_view>

namespace pallador {

// Whether A and B are the same text when ASCII letters are compared without
// regard to case ("LocalHost" and "localhost", "TRUE" and "true"). Other bytes,
// those of UTF-8 sequences included, must match exactly: the result does not
// depend on the process's locale.
constexpr bool EqualsIgnoringCase(std::string_view A, std::string_view B) noexcept {
  if (A.size() != B.size()) return false;
  for (std::string_view::size_type i = 0; i < A.size(); ++i) {
    const char left = A[i] >= 'a' && A[i] <= 'z' ? static_cast<char>(A[i] - 'a' + 'A') : A[i];
    const char right = B[i] >= 'a' && B[i] <= 'z' ? static_cast<char>(B[i] - 'a' + 'A') : B[i];
    if (left != right) return false;
  }
  return true;
}

}  // namespace pallador
