/*
 * Writes a port's status text as a line only when it differs from the text last written for that
 * port. Input and Row both pass Write the stored text for their port, and Row drops indices
 * outside the row count.
 */
#include "app/qt/StatusLines.h"

namespace pallador {

void TStatusLines::Input(const std::string& BindIP, const std::string& Text) {
  Write("input " + BindIP, Input_, Text);
}

void TStatusLines::Row(int Row, const TUniverseRow& Shown) {
  // An out-of-range row writes nothing, so Rows_.at never throws.
  if (Row < 0 || Row >= kUniverseRowCount) return;
  Write("universe " + Shown.Universe + ", bind " + Shown.BindIP + ", destination " +
            Shown.DestinationIP,
        Rows_.at(static_cast<std::size_t>(Row)), Shown.Status);
}

void TStatusLines::Write(const std::string& Port, std::string& Said, const std::string& Text) {
  // A repeated text writes nothing, and an empty first text matches the empty start, so no "status
  // cleared" comes before a real status.
  if (Text == Said) return;
  Said = Text;
  // One write per line, flushed: the journal gets whole lines as they happen.
  const std::string line =
      Name_ + ": " + Port + ": " + (Text.empty() ? std::string("status cleared") : Text) + "\n";
  (void)std::fputs(line.c_str(), Out_);
  (void)std::fflush(Out_);
}

}  // namespace pallador
