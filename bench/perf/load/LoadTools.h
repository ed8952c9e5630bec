#pragma once

// What the load tools of perf_load share: limits, the ArtDmx frames they send,
// sockets, stop signals. Each tool is one file of this folder; perf_load.cpp
// dispatches to them by name.

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "artnet/ArtNetPacket.h"
#include "bench/perf/PerfSupport.h"

namespace pallador::perf {

constexpr int kPort = 6454;
constexpr std::size_t kFrameSize = kArtDmxHeaderSize + 512;
constexpr int kReceiveBufferBytes = 1 << 20;  // what the program's sockets ask for
constexpr std::int64_t kSecond = 1'000'000'000;
constexpr double kMaxSeconds = 600;
constexpr long kMaxFloodCount = 50'000'000;
constexpr std::size_t kMaxRecords = 4'000'000;

using TFrame = std::array<std::uint8_t, kFrameSize>;

// Set by SIGTERM or SIGINT once StopOnSignals ran; every loop ends on it.
extern std::atomic<bool> gStop;
void StopOnSignals();

double BoundedSeconds(const TArgs& Args);  // --seconds, at most kMaxSeconds
sockaddr_in Address(const std::string& IP, int Port);
int BoundSocket(const std::string& IP, int Port, int Flags = 0);  // throws when refused
// "0-15", "0-15,40,41" -> the universes, in order.
std::vector<std::uint16_t> Universes(const std::string& Text);
// Levels carry a counter in channels 1-4 (big-endian), so that a receiver can
// tell which input frame an output datagram was copied from.
TFrame MakeFrame(std::uint16_t Universe, std::uint32_t Value);
std::uint32_t ValueOf(std::span<const std::uint8_t> Datagram);

// The tools: each reads its --key value arguments and returns the exit code.
int Flood(const TArgs& Args);
int Console(const TArgs& Args);
int Bare(const TArgs& Args);
int Sink(const TArgs& Args);
int Spin(const TArgs& Args);
int StartStop(const TArgs& Args);

}  // namespace pallador::perf
