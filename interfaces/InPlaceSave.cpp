#include "interfaces/InPlaceSave.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace pallador {
namespace {

// Comments after the document element are well-formed XML, but the load never
// sees them: it takes the text before the journal, or the journal's text.
constexpr std::string_view kJournalStart = "<!--in-place save-->";
constexpr std::string_view kJournalEnd = "<!--in-place save end ";
constexpr std::string_view kJournalClose = "-->";
// An interrupted save's file may be saved in place again: at most this many
// journals are peeled off, one per interrupted save.
constexpr int kMaxJournals = 8;

std::uint64_t Fnv1a(std::string_view Bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : Bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string Hex(std::uint64_t Value) {
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = "0123456789abcdef"[Value & 0xFU];
    Value >>= 4U;
  }
  return text;
}

// "<!--in-place save end <length> <hash>-->"
std::string JournalEnd(std::string_view Text) {
  return std::string(kJournalEnd) + std::to_string(Text.size()) + " " + Hex(Fnv1a(Text)) +
         std::string(kJournalClose);
}

// The text of a whole journal that ends Bytes, or none.
std::optional<std::string_view> WholeJournal(std::string_view Bytes) {
  if (Bytes.size() < kJournalClose.size() ||
      Bytes.substr(Bytes.size() - kJournalClose.size()) != kJournalClose) {
    return std::nullopt;
  }
  const std::size_t end = Bytes.rfind(kJournalEnd);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view fields = Bytes.substr(end + kJournalEnd.size());
  std::uint64_t length = 0;
  const auto [afterLength, lengthError] =
      std::from_chars(fields.data(), fields.data() + fields.size(), length);
  if (lengthError != std::errc() || afterLength == fields.data() || length > end) {
    return std::nullopt;
  }
  const std::string_view text = Bytes.substr(end - length, length);
  if (JournalEnd(text) != Bytes.substr(end)) return std::nullopt;
  return text;
}

// The length of the start of a journal's first line that ends Bytes, cut short.
std::size_t PartialJournalStart(std::string_view Bytes) {
  for (std::size_t length = std::min(Bytes.size(), kJournalStart.size() - 1); length > 0;
       --length) {
    if (Bytes.substr(Bytes.size() - length) == kJournalStart.substr(0, length)) return length;
  }
  return 0;
}

}  // namespace

std::string_view SettingsText(std::string_view Bytes) {
  for (int journal = 0; journal < kMaxJournals; ++journal) {
    if (const std::optional<std::string_view> text = WholeJournal(Bytes)) return *text;
    // A save killed while it wrote the journal's first bytes.
    if (const std::size_t cut = PartialJournalStart(Bytes); cut > 0) {
      Bytes.remove_suffix(cut);
      continue;
    }
    const std::size_t start = Bytes.rfind(kJournalStart);
    if (start == std::string_view::npos) return Bytes;
    Bytes = Bytes.substr(0, start);
  }
  return Bytes;
}

bool SaveInPlace(TInPlaceFile& File, std::string_view Text) {
  const std::optional<std::uint64_t> oldSize = File.Size();
  if (!oldSize) return false;
  // The journal's copy of the text starts past the end of the new text, so
  // writing the front never touches it.
  const std::uint64_t textAt =
      std::max<std::uint64_t>(*oldSize + kJournalStart.size(), Text.size());
  std::string journal(kJournalStart);
  journal.append(static_cast<std::size_t>(textAt - *oldSize - kJournalStart.size()), ' ');
  journal.append(Text);
  journal += JournalEnd(Text);
  if (!File.WriteAt(*oldSize, journal) || !File.Sync()) {
    // A journal cut short reads as the old text too; taken away, it is gone.
    (void)File.Truncate(*oldSize);
    return false;
  }
  return File.WriteAt(0, Text) && File.Sync() && File.Truncate(Text.size()) && File.Sync();
}

}  // namespace pallador
