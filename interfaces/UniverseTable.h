#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/PriorityMutex.h"

namespace pallador {

constexpr int kUniverseRows = 64;
constexpr int kUniverseChannels = 512;

// The process-wide DMX levels: row r is universe r, byte c - 1 is channel c,
// all zero at start. The input port writes rows 0 to 15 on the main thread; the
// output ports read on the transmit thread. A row is never copied while it is
// written: both go through the table's own lock, one that lifts the main
// thread while the clock waits for it.
class TUniverseTable {
 public:
  // Copies up to 512 bytes into the row; rows outside 0..63 are ignored.
  void WriteRow(int Row, std::span<const std::uint8_t> Levels);
  // Copies the row into Out (512 bytes); a row outside 0..63 reads as zeros.
  void ReadRow(int Row, std::span<std::uint8_t, kUniverseChannels> Out) const;
  void Clear();

 private:
  mutable TPriorityMutex Lock_;
  // Guarded by Lock_.
  std::array<std::array<std::uint8_t, kUniverseChannels>, kUniverseRows> Rows_{};
};

TUniverseTable& UniverseTable();

}  // namespace pallador
