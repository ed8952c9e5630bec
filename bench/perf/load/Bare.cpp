/*
 * Receives datagrams on one bound socket in a blocking loop and decodes each as ArtNet. It counts
 * them until the deadline or a stop signal, printing a ready line before the loop and a
 * received/checksum line after it.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "bench/perf/load/LoadTools.h"

namespace pallador::perf {

// A blocking recvfrom loop with the program's receive buffer, classifying each
// datagram as the program's endpoint does. Ends at --seconds or on SIGTERM.
int Bare(const TArgs& Args) {
  EnterNetns(Args.Text("netns"));
  StopOnSignals();
  const double seconds = BoundedSeconds(Args);
  const int fd = BoundSocket(Args.Required("bind"), static_cast<int>(Args.Number("port", kPort)));
  const int bytes = kReceiveBufferBytes;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  const timeval wake{0, 50'000};
  // The 50 ms receive timeout makes recvfrom return even when no traffic comes, so the loop gets
  // to check gStop and the deadline.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wake, sizeof wake);
  Emit(R"({"ready": true})");

  std::array<std::uint8_t, 8481> buffer{};
  long received = 0;
  std::uint64_t sink = 0;
  const std::int64_t end = MonotonicNs() + static_cast<std::int64_t>(seconds * kSecond);
  while (!gStop && MonotonicNs() < end) {
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n =
        recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
    // A timeout or an interrupted call returns a negative count, and the loop goes back to check
    // its stop conditions.
    if (n < 0) continue;
    // The port addresses are summed into sink, which is printed, so every decode's result reaches
    // the output.
    sink += DecodeArtNet(std::span(buffer.data(), static_cast<std::size_t>(n))).PortAddress;
    ++received;
  }
  close(fd);
  char line[200];
  std::snprintf(line, sizeof line, R"({"received": %ld, "checksum": %llu})", received,
                static_cast<unsigned long long>(sink));
  Emit(line);
  return 0;
}

}  // namespace pallador::perf
