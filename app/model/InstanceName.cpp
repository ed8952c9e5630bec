/*
 * Hashes the path one byte at a time into 64 bits and returns a fixed prefix followed by exactly
 * sixteen lowercase, zero-padded hexadecimal digits.
 */
#include "app/model/InstanceName.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace pallador {

std::string InstanceName(const std::string& CanonicalPath) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : CanonicalPath) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  std::array<char, 17> hex{};
  (void)std::snprintf(hex.data(), hex.size(), "%016llx", static_cast<unsigned long long>(hash));
  return std::string("org.orvane.Pallador/") + hex.data();
}

}  // namespace pallador
