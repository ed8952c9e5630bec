/*
 * Checks TUniverseTable's bounds rules through WriteRow and ReadRow: rows outside the table read
 * as zeros and drop writes, a write copies at most one row and keeps bytes past a short source,
 * and Clear zeroes a written row.
 */
#include "interfaces/UniverseTable.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace pallador {
namespace {

using TRow = std::array<std::uint8_t, kUniverseChannels>;

TEST(TUniverseTable, RowsOutsideTheTableReadAsZerosAndIgnoreWrites) {
  TUniverseTable table;
  const std::vector<std::uint8_t> full(kUniverseChannels, 0x99);
  for (int row : {-1, 64, 1000}) table.WriteRow(row, full);
  TRow out{};
  // The output is first filled with 0xEE so that a read which left it untouched cannot pass as a
  // row of zeros.
  out.fill(0xEE);
  table.ReadRow(64, out);
  EXPECT_EQ(out, TRow{});
  out.fill(0xEE);
  table.ReadRow(-1, out);
  EXPECT_EQ(out, TRow{});
  for (int row = 0; row < kUniverseRows; ++row) {
    table.ReadRow(row, out);
    EXPECT_EQ(out, TRow{}) << row;
  }
}

TEST(TUniverseTable, WriteCopiesAtMostOneRowAndKeepsTheRest) {
  TUniverseTable table;
  table.WriteRow(5, std::vector<std::uint8_t>(kUniverseChannels, 0x11));
  // This 100-byte write replaces bytes 0 to 99 only, so byte 100 onward keeps the 0x11 of the
  // full-row write.
  table.WriteRow(5, std::vector<std::uint8_t>(100, 0x22));
  table.WriteRow(6, std::vector<std::uint8_t>(kUniverseChannels + 10, 0x33));
  TRow five{};
  table.ReadRow(5, five);
  EXPECT_EQ(five[99], 0x22);
  EXPECT_EQ(five[100], 0x11);
  EXPECT_EQ(five[511], 0x11);
  TRow seven{};
  table.ReadRow(7, seven);
  EXPECT_EQ(seven, TRow{}) << "a long write spilled into the next row";
  table.Clear();
  table.ReadRow(5, five);
  EXPECT_EQ(five, TRow{});
}

}  // namespace
}  // namespace pallador
