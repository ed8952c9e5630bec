/*
 * Keeps confirmed next-hop answers, one per destination text, in a small vector under one mutex.
 * Recent reports Confirmed while an entry is fresh, Remember refreshes or appends, and Forget and
 * Clear drop entries.
 */
#include "net/NextHopCache.h"

#include <algorithm>

namespace pallador {

std::optional<TIdNextHop> TNextHopCache::Recent(const std::string& IP, TTime Now) {
  const std::scoped_lock lock(Lock_);
  for (const TEntry& entry : Confirmed_) {
    if (entry.IP != IP) continue;
    // A clock that went backwards would keep an answer for ever: asked anew.
    if (Now < entry.Asked || Now - entry.Asked >= kConfirmedFor) return std::nullopt;
    return TIdNextHop::Confirmed;
  }
  return std::nullopt;
}

void TNextHopCache::Remember(const std::string& IP, TIdNextHop State, TTime Now) {
  // Forget takes Lock_ itself, so it runs before the lock is taken here; holding the non-recursive
  // mutex while calling it would deadlock.
  if (State != TIdNextHop::Confirmed) {
    Forget(IP);
    return;
  }
  const std::scoped_lock lock(Lock_);
  // A known IP is refreshed in place: asked at t and again at t+900 ms, it stays fresh until
  // t+1900 ms.
  for (TEntry& entry : Confirmed_) {
    if (entry.IP == IP) {
      entry.Asked = Now;
      return;
    }
  }
  Confirmed_.push_back({IP, Now});
}

void TNextHopCache::Forget(const std::string& IP) {
  const std::scoped_lock lock(Lock_);
  std::erase_if(Confirmed_, [&](const TEntry& Entry) { return Entry.IP == IP; });
}

void TNextHopCache::Clear() {
  const std::scoped_lock lock(Lock_);
  Confirmed_.clear();
}

}  // namespace pallador
