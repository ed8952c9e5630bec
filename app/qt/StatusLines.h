#pragma once

#include <array>
#include <cstdio>
#include <string>

#include "app/model/MainWindowModel.h"

namespace pallador {

// Offscreen nobody sees the window, so each change of a port's status text is
// written as one line, and one more when the text clears: a terminal or the
// journal then tells a bridge that forwards nothing from one that works.
// Lines: "<name>: input <bind>: <text>" and "<name>: universe <n>, bind
// <bind>, destination <destination>: <text>", "status cleared" for an empty
// text. Thread: main thread.
class TStatusLines {
 public:
  TStatusLines(std::string Name, std::FILE* Out) : Name_(std::move(Name)), Out_(Out) {}

  void Input(const std::string& BindIP, const std::string& Text);
  void Row(int Row, const TUniverseRow& Shown);

 private:
  void Write(const std::string& Port, std::string& Said, const std::string& Text);

  std::string Name_;
  std::FILE* Out_;
  // The last text written per port; empty at the start, when nothing is wrong yet.
  std::string Input_;
  std::array<std::string, kUniverseRowCount> Rows_;
};

}  // namespace pallador
