// Load tools of the performance run; bench/perf/perf.py drives them. Each
// tool is one file of load/; this file only picks one by name. Each tool
// enters the network namespace it is given before it opens a socket (the
// driver makes those namespaces and deletes them), and every loop ends by
// itself at a time and count limit.

#include <cstdio>
#include <exception>
#include <string>

#include "bench/perf/load/LoadTools.h"

namespace pallador::perf {
namespace {

struct TTool {
  const char* Name;
  int (*Run)(const TArgs& Args);
  const char* Description;
};

constexpr TTool kTools[] = {
    {"flood", Flood, "ArtDmx at a fixed rate (0: as fast as the sender goes), cycling universes"},
    {"console", Console, "universes at a steady frame rate, each level changing at random moments"},
    {"bare", Bare, "a bare receive loop: what one socket on this machine can take"},
    {"sink", Sink, "records arrival time, universe and level of every datagram"},
    {"spin", Spin, "keeps one core busy"},
    {"startstop", StartStop, "program start to its first output datagram, and SIGTERM to exit"},
};

int Usage() {
  std::fputs("usage: perf_load TOOL --key value...\n", stderr);
  for (const TTool& tool : kTools)
    std::fprintf(stderr, "  %-10s %s\n", tool.Name, tool.Description);
  return 2;
}

int Main(int Argc, char** Argv) {
  if (Argc < 2) return Usage();
  const std::string name = Argv[1];
  for (const TTool& tool : kTools) {
    if (name == tool.Name) return tool.Run(TArgs(Argc, Argv, 2));
  }
  std::fprintf(stderr, "perf_load: unknown tool %s\n", name.c_str());
  return Usage();
}

}  // namespace
}  // namespace pallador::perf

int main(int Argc, char** Argv) {
  try {
    return pallador::perf::Main(Argc, Argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "perf_load: %s\n", error.what());
  }
  return 1;
}
