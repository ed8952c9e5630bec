#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "bench/perf/load/LoadTools.h"

namespace pallador::perf {

namespace {

// CLOCK_REALTIME - CLOCK_MONOTONIC, read with the narrowest bracket of a few tries.
struct TClockPair {
  std::int64_t Real = 0;
  std::int64_t Offset = 0;
};

TClockPair ReadClockPair() {
  TClockPair best;
  std::int64_t narrowest = INT64_MAX;
  for (int i = 0; i < 7; ++i) {
    const std::int64_t m1 = MonotonicNs();
    const std::int64_t r = RealtimeNs();
    const std::int64_t m2 = MonotonicNs();
    if (m2 - m1 < narrowest) {
      narrowest = m2 - m1;
      best = {r, r - (m1 + (m2 - m1) / 2)};
    }
  }
  return best;
}

}  // namespace

// Records every datagram with the kernel's receive time, turned into monotonic
// time (the clock of the program's timer and of the console) by the offset
// between the clocks read at the start and at the end. Writes
// "t_ns universe value length" lines when it ends (--seconds or SIGTERM).
// --drain-ms N: instead of waking for every datagram, the sink sleeps N ms and
// then reads what came. It stands for a node on another machine: woken by
// each datagram, it would take the CPU from the program's clock thread once
// per datagram sent, which no node does. The stamps are the kernel's, taken
// when the datagram reaches the node's side, so they do not depend on when the
// sink reads.
int Sink(const TArgs& Args) {
  EnterNetns(Args.Text("netns"));
  StopOnSignals();
  const double seconds = BoundedSeconds(Args);
  const int fd = BoundSocket(Args.Required("bind"), static_cast<int>(Args.Number("port", kPort)),
                             SOCK_NONBLOCK);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  const int bytes = kReceiveBufferBytes;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);

  struct TRecord {
    std::int64_t Real;
    std::uint32_t Value;
    std::uint16_t Universe;
    std::uint16_t Length;
  };
  std::vector<TRecord> records;
  records.reserve(kMaxRecords / 8);
  const TClockPair first = ReadClockPair();
  Emit(R"({"ready": true})");

  std::array<std::uint8_t, 8481> buffer{};
  alignas(cmsghdr) std::array<char, 256> control{};
  const std::int64_t end = MonotonicNs() + static_cast<std::int64_t>(seconds * kSecond);
  long unstamped = 0;
  const double drainMs = std::clamp(Args.Number("drain-ms", 0), 0.0, 100.0);
  while (!gStop && records.size() < kMaxRecords) {
    const std::int64_t now = MonotonicNs();
    if (now >= end) break;
    if (drainMs > 0) {
      const auto ns = static_cast<long>(drainMs * 1e6);
      const timespec pause{ns / kSecond, ns % kSecond};
      nanosleep(&pause, nullptr);
    } else {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
    }
    for (;;) {
      iovec vector{buffer.data(), buffer.size()};
      msghdr message{};
      message.msg_iov = &vector;
      message.msg_iovlen = 1;
      message.msg_control = control.data();
      message.msg_controllen = control.size();
      const ssize_t n = recvmsg(fd, &message, 0);
      if (n < 0) break;
      std::int64_t real = 0;
      for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
          timespec stamp{};
          std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
          real = static_cast<std::int64_t>(stamp.tv_sec) * kSecond + stamp.tv_nsec;
        }
      }
      if (real == 0) {
        ++unstamped;
        real = RealtimeNs();
      }
      const auto datagram =
          std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n));
      const ArtNetDatagram decoded = DecodeArtNet(datagram);
      records.push_back({real, ValueOf(datagram), decoded.PortAddress,
                         static_cast<std::uint16_t>(std::min<ssize_t>(n, 65535))});
      if (records.size() >= kMaxRecords) break;
    }
  }
  close(fd);
  const TClockPair last = ReadClockPair();

  if (const std::string out = Args.Text("out"); !out.empty()) {
    std::ofstream file(out, std::ios::trunc);
    const double span = static_cast<double>(std::max<std::int64_t>(last.Real - first.Real, 1));
    for (const TRecord& r : records) {
      const double f = static_cast<double>(r.Real - first.Real) / span;
      const auto offset = static_cast<std::int64_t>(
          static_cast<double>(first.Offset) + f * static_cast<double>(last.Offset - first.Offset));
      file << (r.Real - offset) << ' ' << r.Universe << ' ' << r.Value << ' ' << r.Length << '\n';
    }
  }
  char line[200];
  std::snprintf(line, sizeof line,
                R"({"received": %zu, "unstamped": %ld, "clock_offset_change_ns": %lld})",
                records.size(), unstamped, static_cast<long long>(last.Offset - first.Offset));
  Emit(line);
  return 0;
}

}  // namespace pallador::perf
