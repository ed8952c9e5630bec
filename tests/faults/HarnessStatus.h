#pragma once

// The status texts that pallador_harness --status prints: one line per
// change, "status" then the input's text and the sixteen rows', tab-separated.

#include <string>
#include <vector>

#include "support/Process.h"

namespace pallador::testsupport {

// The harness's latest complete status line: the input's text, then rows 0 to 15.
inline std::vector<std::string> LatestStatus(const TProcess& Harness) {
  const std::string out = Harness.Stdout();
  const std::size_t at = out.rfind("status\t");
  if (at == std::string::npos) return {};
  const std::size_t end = out.find('\n', at);
  if (end == std::string::npos) return {};  // still being written
  std::vector<std::string> fields;
  const std::string line = out.substr(at + 7, end - at - 7) + "\t";
  for (std::size_t from = 0, tab; (tab = line.find('\t', from)) != std::string::npos;
       from = tab + 1) {
    fields.push_back(line.substr(from, tab - from));
  }
  return fields;
}

constexpr int kHarnessInputStatus = 0;
constexpr int HarnessRowStatus(int Row) {
  return Row + 1;
}

// Field of the latest status line; "<none>" before the first.
inline std::string HarnessStatusOf(const TProcess& Harness, int Field) {
  const std::vector<std::string> status = LatestStatus(Harness);
  return Field < static_cast<int>(status.size()) ? status[static_cast<std::size_t>(Field)]
                                                 : "<none>";
}

}  // namespace pallador::testsupport
