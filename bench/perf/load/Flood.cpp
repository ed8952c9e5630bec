/*
 * Sends prebuilt ArtDmx frames for the given universes, cycling through them, in batches of up to
 * 32 with sendmmsg. It sends either as fast as the sender goes or paced to --rate frames per
 * second. It stops at the deadline, at --max-count or on a stop signal, then prints the frames
 * sent, the elapsed time and the failed calls.
 */
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "bench/perf/load/LoadTools.h"

namespace pallador::perf {

int Flood(const TArgs& Args) {
  EnterNetns(Args.Text("netns"));
  const double rate = std::max(0.0, Args.Number("rate", 0));
  const double seconds = BoundedSeconds(Args);
  const long maxCount =
      std::clamp(static_cast<long>(Args.Number("max-count", kMaxFloodCount)), 0L, kMaxFloodCount);
  const sockaddr_in to = Address(Args.Required("to"), static_cast<int>(Args.Number("port", kPort)));
  const int fd = BoundSocket(Args.Text("from", "0.0.0.0"), 0);
  // Short sleeps between bursts: the default 50 us slack would make them lumpy.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

  std::vector<TFrame> frames;
  for (const std::uint16_t u : Universes(Args.Text("universes", "0-31"))) {
    // Each frame's counter is its own universe number.
    frames.push_back(MakeFrame(u, u));
  }
  constexpr long kBatch = 32;
  std::array<mmsghdr, kBatch> messages{};
  std::array<iovec, kBatch> vectors{};
  for (std::size_t i = 0; i < messages.size(); ++i) {
    // Every header shares the one destination and points at its own iovec, so only the iovecs
    // change from batch to batch.
    messages[i].msg_hdr.msg_name = const_cast<sockaddr_in*>(&to);
    messages[i].msg_hdr.msg_namelen = sizeof to;
    messages[i].msg_hdr.msg_iov = &vectors[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }

  long sent = 0;
  long errors = 0;
  std::size_t next = 0;
  const std::int64_t start = MonotonicNs();
  const std::int64_t end = start + static_cast<std::int64_t>(seconds * kSecond);
  while (sent < maxCount && !gStop) {
    const std::int64_t now = MonotonicNs();
    if (now >= end) break;
    long due = kBatch;
    if (rate > 0) {
      // In paced mode, due is the number of frames the rate allows by now, plus one, minus those
      // already sent. For example, with rate 1000, 2.5 ms elapsed and 2 sent, due is 2 + 1 - 2 =
      // 1.
      due = static_cast<long>(static_cast<double>(now - start) * rate / kSecond) + 1 - sent;
      if (due <= 0) {
        // When nothing is due, the loop sleeps until the next frame's slot, sent/rate seconds
        // after start.
        SleepUntilNs(start + static_cast<std::int64_t>(static_cast<double>(sent) * kSecond / rate));
        continue;
      }
    }
    // A call never exceeds one batch or the remaining count.
    const long count = std::min({due, kBatch, maxCount - sent});
    for (long i = 0; i < count; ++i) {
      TFrame& frame = frames[next];
      // next wraps around the frame list, so the universes rotate across batches.
      next = (next + 1) % frames.size();
      vectors[static_cast<std::size_t>(i)] = iovec{frame.data(), frame.size()};
    }
    const int n = sendmmsg(fd, messages.data(), static_cast<unsigned>(count), 0);
    // sendmmsg may send fewer than count, and only those n are counted. A failed call counts one
    // error, and the loop tries again at once.
    if (n > 0) {
      sent += n;
    } else {
      ++errors;
    }
  }
  const double elapsed = static_cast<double>(MonotonicNs() - start) / kSecond;
  close(fd);
  char line[200];
  std::snprintf(line, sizeof line, R"({"sent": %ld, "seconds": %.6f, "errors": %ld})", sent,
                elapsed, errors);
  Emit(line);
  return 0;
}

}  // namespace pallador::perf
