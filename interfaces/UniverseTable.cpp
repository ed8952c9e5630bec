/*
 * Keeps the DMX rows in one locked table: writes copy in under the lock and reads copy out under
 * it, so a reader never sees a row in the middle of a write.
 */
#include "interfaces/UniverseTable.h"

#include <algorithm>
#include <mutex>

namespace pallador {

namespace {
bool IsRow(int Row) {
  return Row >= 0 && Row < kUniverseRows;
}
}  // namespace

void TUniverseTable::WriteRow(int Row, std::span<const std::uint8_t> Levels) {
  if (!IsRow(Row)) return;
  // A shorter span overwrites only the first bytes of the row; the rest keeps its old levels.
  const std::size_t count = std::min<std::size_t>(Levels.size(), kUniverseChannels);
  std::scoped_lock lock(Lock_);
  std::copy_n(Levels.begin(), count, Rows_[static_cast<std::size_t>(Row)].begin());
}

void TUniverseTable::ReadRow(int Row, std::span<std::uint8_t, kUniverseChannels> Out) const {
  // Checked before locking, because an invalid row touches no shared state.
  if (!IsRow(Row)) {
    std::fill(Out.begin(), Out.end(), std::uint8_t{0});
    return;
  }
  std::scoped_lock lock(Lock_);
  const auto& row = Rows_[static_cast<std::size_t>(Row)];
  std::copy(row.begin(), row.end(), Out.begin());
}

void TUniverseTable::Clear() {
  std::scoped_lock lock(Lock_);
  for (auto& row : Rows_) row.fill(0);
}

TUniverseTable& UniverseTable() {
  // Never destroyed: the clock's thread may still read it while exit() runs
  // the static destructors.
  // NOLINTNEXTLINE(cppcoreguidelines-owning-memory,cppcoreguidelines-avoid-non-const-global-variables)
  static auto* const table = new TUniverseTable;
  return *table;
}

}  // namespace pallador
