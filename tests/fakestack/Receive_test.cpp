// Datagrams fed to the input's address pass the listener, the hand-off to the
// main thread and the port into the universe table, as on real sockets.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "FakeStackFixture.h"
#include "net/IdSocketErrors.h"
#include "support/ArtDmxFixture.h"
#include "support/MainThreadPump.h"

namespace pallador::testsupport {
namespace {

constexpr const char* kAddress = "10.0.0.10";
constexpr const char* kConsole = "10.0.0.1";

TEST_F(FakeStackTest, TheInputKeepsFedLevelsAndDropsADatagramTooLongForItsBuffer) {
  Slots->Slot(0).Port = kAddress;
  Slots->ConnectAll();
  ASSERT_EQ(Status(0), "");
  using TRow = std::array<std::uint8_t, kUniverseChannels>;
  TRow levels{};
  for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = static_cast<std::uint8_t>(i * 7 + 1);

  // One byte more than the pool's 8480-byte buffer: dropped whole, never cut.
  ASSERT_TRUE(Net().Feed(kAddress, kArtNetPort, std::vector<std::uint8_t>(8481, 0x41), kConsole,
                         kArtNetPort));
  ASSERT_TRUE(
      Net().Feed(kAddress, kArtNetPort, ArtDmxBytes(2, 512, levels), kConsole, kArtNetPort));
  TRow row{};
  EXPECT_TRUE(PumpUntil([&] {
    UniverseTable().ReadRow(2, row);
    return row != TRow{};
  }));
  EXPECT_EQ(row, levels);
  const std::vector<TFakeCall> calls = Net().Calls();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const TFakeCall& Call) {
                            return Call.Name == "recvfrom" && Call.Error == kWsaMessageTooLong;
                          }),
            1);
}

}  // namespace
}  // namespace pallador::testsupport
