#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/IdStack.h"

namespace pallador {

// The next-hop answers a socket may reuse instead of asking the kernel before
// every frame (two netlink round trips, one of them under the kernel's
// routing lock). Only a confirmed neighbour is remembered, for
// kConfirmedFor: it cannot fail sooner, so no frame meets a resolution that
// it would wait in the kernel for. Every other answer is asked for each
// frame. Thread: any; Lock_ guards the entries and is held for the lookup
// alone, never while the kernel is asked.
class TNextHopCache {
 public:
  using TTime = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::milliseconds kConfirmedFor{1000};

  // The answer remembered for IP, while it is younger than kConfirmedFor.
  std::optional<TIdNextHop> Recent(const std::string& IP, TTime Now);
  // The kernel's answer for IP at Now: kept when it is Confirmed, and any
  // earlier one dropped otherwise.
  void Remember(const std::string& IP, TIdNextHop State, TTime Now);
  void Forget(const std::string& IP);
  void Clear();

 private:
  struct TEntry {
    std::string IP;
    TTime Asked;
  };

  std::mutex Lock_;
  std::vector<TEntry> Confirmed_;  // one per destination at most: a few
};

}  // namespace pallador
