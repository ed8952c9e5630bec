#include "platform/TickDue.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>

namespace pallador {
namespace {

struct TSlot {
  TTickDue::TTime Tick;
  int Count = 0;  // 0: free
};

struct TTable {
  std::mutex Lock;
  std::condition_variable Done;  // a count fell
  std::array<TSlot, 16> Slots;   // guarded by Lock
  TTickDue::TTime Begun;         // the latest tick that has begun; guarded by Lock
};

TTable& Table() {
  // Never destroyed: the clock's thread may still wait on it while exit()
  // runs the static destructors.
  // NOLINTNEXTLINE(cppcoreguidelines-owning-memory,cppcoreguidelines-avoid-non-const-global-variables)
  static auto* const table = new TTable;
  return *table;
}

int CountUpTo(const TTable& Table, TTickDue::TTime Tick) {
  int count = 0;
  for (const TSlot& slot : Table.Slots) {
    if (slot.Count > 0 && slot.Tick <= Tick) count += slot.Count;
  }
  return count;
}

}  // namespace

bool TTickDue::Begin(TTime Tick) noexcept {
  try {
    TTable& table = Table();
    const std::scoped_lock lock(table.Lock);
    if (Tick <= table.Begun) return false;
    TSlot* free = nullptr;
    for (TSlot& slot : table.Slots) {
      if (slot.Count > 0 && slot.Tick == Tick) {
        ++slot.Count;
        return true;
      }
      if (slot.Count == 0 && free == nullptr) free = &slot;
    }
    if (free == nullptr) return false;
    *free = {Tick, 1};
    return true;
  } catch (...) {
    return false;  // only the lock can throw: this tick then does not wait
  }
}

void TTickDue::End(TTime Tick) noexcept {
  try {
    TTable& table = Table();
    {
      const std::scoped_lock lock(table.Lock);
      for (TSlot& slot : table.Slots) {
        if (slot.Count > 0 && slot.Tick == Tick) {
          --slot.Count;
          break;
        }
      }
    }
    table.Done.notify_all();
  } catch (...) {
    // Only the lock can throw; a tick then waits until its limit.
  }
}

bool TTickDue::WaitFor(TTime Tick, TTime Limit) noexcept {
  try {
    TTable& table = Table();
    std::unique_lock lock(table.Lock);
    table.Begun = std::max(table.Begun, Tick);
    return table.Done.wait_until(lock, Limit, [&] { return CountUpTo(table, Tick) == 0; });
  } catch (...) {
    return false;
  }
}

int TTickDue::Outstanding(TTime Tick) noexcept {
  try {
    TTable& table = Table();
    const std::scoped_lock lock(table.Lock);
    return CountUpTo(table, Tick);
  } catch (...) {
    return 0;
  }
}

}  // namespace pallador
