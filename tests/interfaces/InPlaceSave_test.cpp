// The in-place save of the settings file, stopped at every byte and every
// step: the file always reads as the old settings or the new ones, whole.

#include "interfaces/InPlaceSave.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace pallador {
namespace {

// A file in memory that stops working after Budget bytes have been written
// (a kill, a crash) or refuses to grow past Limit bytes (a full disk, which
// the save outlives).
class TFaultyFile : public TInPlaceFile {
 public:
  enum class EFault { Killed, DiskFull };

  // At is a budget of bytes written in total for Killed, and a limit on the file's size for
  // DiskFull.
  TFaultyFile(std::string Initial, EFault Fault, std::uint64_t At)
      : Bytes(std::move(Initial)), Fault_(Fault), At_(At) {}

  std::optional<std::uint64_t> Size() override {
    if (Dead()) return std::nullopt;
    return Bytes.size();
  }
  // Killed writes the part of Data that fits the budget and then dies: with At 10, 7 bytes already
  // written and 5 to write, 3 land and the call returns false. DiskFull writes only what ends at
  // or below At: at offset 98 with At 100, 2 of 5 bytes land.
  bool WriteAt(std::uint64_t Offset, std::string_view Data) override {
    if (Dead()) return false;
    std::uint64_t room = Data.size();
    if (Fault_ == EFault::Killed) room = std::min<std::uint64_t>(room, At_ - Written_);
    if (Fault_ == EFault::DiskFull) {
      room = std::min<std::uint64_t>(room, At_ > Offset ? At_ - Offset : 0);
    }
    // A write past the current end first pads the gap with zero bytes, as a real file grows.
    if (Bytes.size() < Offset + room) Bytes.resize(Offset + room, '\0');
    Bytes.replace(Offset, room, Data.substr(0, room));
    Written_ += room;
    return room == Data.size();
  }
  // Truncate is not bounded by the DiskFull limit, so shrinking the file always succeeds while the
  // file is alive.
  bool Truncate(std::uint64_t Size) override {
    if (Dead()) return false;
    Bytes.resize(Size, '\0');
    return true;
  }
  bool Sync() override { return !Dead(); }

  std::string Bytes;

 private:
  // Only Killed ever dies: once the budget is spent, every call fails. A budget of 0 makes even
  // the first Size call fail.
  bool Dead() const { return Fault_ == EFault::Killed && Written_ >= At_; }

  EFault Fault_;
  std::uint64_t At_;
  std::uint64_t Written_ = 0;
};

struct TTexts {
  const char* Name;
  std::string Old;
  std::string New;
};

class InPlaceSave : public ::testing::TestWithParam<TTexts> {};

TEST_P(InPlaceSave, WholeSaveLeavesExactlyTheNewText) {
  // A limit of UINT64_MAX never binds, so this is an ordinary save.
  TFaultyFile file(GetParam().Old, TFaultyFile::EFault::DiskFull, UINT64_MAX);
  ASSERT_TRUE(SaveInPlace(file, GetParam().New));
  EXPECT_EQ(file.Bytes, GetParam().New);
}

TEST_P(InPlaceSave, KilledAfterAnyByteReadsAsTheOldOrTheNewText) {
  const TTexts& texts = GetParam();
  // Each run starts again from the old text and allows one byte more, until a save completes.
  // Every prefix of the save's writes is then checked by what SettingsText makes of it.
  for (std::uint64_t budget = 0;; ++budget) {
    TFaultyFile file(texts.Old, TFaultyFile::EFault::Killed, budget);
    const bool done = SaveInPlace(file, texts.New);
    const std::string_view read = SettingsText(file.Bytes);
    ASSERT_TRUE(read == texts.Old || read == texts.New)
        << "killed after " << budget << " bytes, the file reads as:\n"
        << read;
    if (done) break;
  }
}

TEST_P(InPlaceSave, DiskFullAtAnySizeKeepsTheOldText) {
  const TTexts& texts = GetParam();
  // Limits start at the old size, since the file already holds that many bytes. The upper bound
  // leaves room for the new text twice plus 200 bytes.
  const std::uint64_t grown = texts.Old.size() + 2 * texts.New.size() + 200;
  for (std::uint64_t limit = texts.Old.size(); limit < grown; ++limit) {
    TFaultyFile file(texts.Old, TFaultyFile::EFault::DiskFull, limit);
    // A save that fits must leave exactly the new text. One that fails must leave the old bytes
    // unchanged, not merely text that reads the same.
    if (SaveInPlace(file, texts.New)) {
      EXPECT_EQ(file.Bytes, texts.New);
      continue;
    }
    ASSERT_EQ(file.Bytes, texts.Old) << "disk full at " << limit << " bytes";
  }
}

// A file left by a save killed after its journal, saved in place again and
// killed again: still the settings of one of the saves.
TEST_P(InPlaceSave, InterruptedTwiceReadsAsOneOfTheTexts) {
  const TTexts& texts = GetParam();
  const std::string third = "<config><third/></config>";
  std::uint64_t firstCut = texts.Old.size();
  // The cuts step by 97 and 13 bytes rather than 1, which keeps the nested loops short. The second
  // save starts from whatever the first one left.
  for (;; firstCut += 97) {
    TFaultyFile first(texts.Old, TFaultyFile::EFault::Killed, firstCut);
    const bool firstDone = SaveInPlace(first, texts.New);
    for (std::uint64_t budget = 0;; budget += 13) {
      TFaultyFile second(first.Bytes, TFaultyFile::EFault::Killed, budget);
      const bool done = SaveInPlace(second, third);
      const std::string_view read = SettingsText(second.Bytes);
      ASSERT_TRUE(read == SettingsText(first.Bytes) || read == third)
          << "cuts at " << firstCut << " and " << budget << ":\n"
          << read;
      if (done) break;
    }
    if (firstDone) break;
  }
}

// Shorter pads the old text with 900 spaces so that the new one is shorter. Empty starts from an
// empty file. Each Name becomes the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Texts, InPlaceSave,
    ::testing::Values(TTexts{"Shorter", std::string(900, ' ') + "<config><interfaces/></config>",
                             "<config><interfaces><interface port=\"1\"/></interfaces></config>"},
                      TTexts{"Longer", "<config/>",
                             "<?xml version=\"1.0\"?><config><!-- a note --><interfaces>" +
                                 std::string(300, 'x') + "</interfaces></config>"},
                      TTexts{"Empty", "", "<config><interfaces/></config>"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(SettingsText, BytesWithoutAJournalAreTakenAsTheyAre) {
  // These texts carry comment markers that SettingsText must not take for a journal, so each one
  // comes back unchanged.
  for (const std::string bytes :
       {"", "<config/>", "<config><!--in-place save end 3 0000000000000000--></config>",
        "<config/><!--in-place save end 99999999999999999999 x-->"}) {
    EXPECT_EQ(SettingsText(bytes), bytes);
  }
}

}  // namespace
}  // namespace pallador
