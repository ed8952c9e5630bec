// Servers that follow their address as the interfaces change under them, and
// open ports whose network goes down, at each step of the status refresh.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "FakeStackFixture.h"
#include "net/IdSocketErrors.h"
#include "support/ArtDmxFixture.h"
#include "support/MainThreadPump.h"

namespace pallador::testsupport {
namespace {

constexpr const char* kInput = "10.0.0.2";   // on eth2
constexpr const char* kOutput = "10.0.0.1";  // on eth1
constexpr const char* kNode = "10.0.0.30";
constexpr const char* kConsole = "10.0.0.9";

using TRow = std::array<std::uint8_t, kUniverseChannels>;

class FollowNetwork : public FakeStackTest {
 protected:
  void SetUp() override {
    FakeStackTest::SetUp();
    Net().SetInterface(kOutput, "eth1", 3);
    Net().SetInterface(kInput, "eth2", 4);
    Slots->Slot(0).Port = kInput;
    UseOutput(1, kOutput, kNode);
    Slots->ConnectAll();
    ASSERT_EQ(Status(0), "");
    ASSERT_EQ(Status(1), "");
    InputServer = Pool->GetServer(kInput);
    OutputServer = Pool->GetServer(kOutput);
  }

  // The status refresh's steps, without the application's lock.
  std::vector<TIdUDPServer*> Follow() {
    const TIdInterfaceList now = TUDPFactory::InterfacesNow();
    const std::vector<TIdUDPServer*> moved = Pool->ServersOffTheirInterface(now);
    TUDPFactory::StopListeners(moved);
    Pool->Rebuild(moved, now);
    return moved;
  }

  // Whether ArtDmx fed to the input reaches row 0 of the table.
  static bool InputHears(std::uint8_t Seed) {
    TRow levels{};
    levels.fill(Seed);
    if (!Net().Feed(kInput, kArtNetPort, ArtDmxBytes(0, 512, levels), kConsole, kArtNetPort)) {
      return false;
    }
    TRow row{};
    return PumpUntil([&] {
      UniverseTable().ReadRow(0, row);
      return row == levels;
    });
  }

  int SentFromOutput() const {
    int count = 0;
    for (const TFakeDatagram& datagram : Net().Sent()) count += datagram.FromIP == kOutput;
    return count;
  }

  TIdUDPServer* InputServer = nullptr;
  TIdUDPServer* OutputServer = nullptr;
};

// A re-plugged adapter keeps its name and gets a new index: only its server
// is rebuilt, in place, with its read handler, and the ports never notice.
TEST_F(FollowNetwork, RebuildsInPlaceOnlyTheServerWhoseInterfaceWasMadeAgain) {
  EXPECT_EQ(Follow(), std::vector<TIdUDPServer*>{});
  EXPECT_EQ(Net().CountCalls("closesocket", kInput) + Net().CountCalls("closesocket", kOutput), 0);

  Net().SetInterface(kInput, "eth2", 9);
  EXPECT_EQ(Follow(), std::vector<TIdUDPServer*>{InputServer});
  EXPECT_EQ(Net().CountCalls("closesocket", kInput), 1);
  EXPECT_EQ(Net().CountCalls("closesocket", kOutput), 0) << "the working server was touched";
  EXPECT_EQ(Pool->GetServer(kInput), InputServer);
  EXPECT_TRUE(InputServer->Active());
  EXPECT_TRUE(InputHears(7)) << "the rebuilt server lost the input's handler";

  // The output's address moves to another interface.
  const int sent = SentFromOutput();
  Net().SetInterface(kOutput, "eth5", 5);
  EXPECT_EQ(Follow(), std::vector<TIdUDPServer*>{OutputServer});
  Slots->UpdateAll();
  EXPECT_EQ(SentFromOutput(), sent + 1);
  EXPECT_EQ(Status(1), "");
  EXPECT_EQ(Follow(), std::vector<TIdUDPServer*>{});
}

// A rebuild that fails (the address went again between the look and the
// bind) leaves the server inactive in the pool with its handler; the other
// addresses are served as before, and the next refresh rebuilds it.
TEST_F(FollowNetwork, AFailedRebuildIsTriedAgainAndHarmsNoOtherServer) {
  Net().SetInterface(kInput, "eth2", 9);
  const TIdInterfaceList now = TUDPFactory::InterfacesNow();
  const std::vector<TIdUDPServer*> moved = Pool->ServersOffTheirInterface(now);
  Net().FailBind(kInput, kWsaAddressNotAvailable);
  TUDPFactory::StopListeners(moved);
  Pool->Rebuild(moved, now);
  EXPECT_FALSE(InputServer->Active());
  EXPECT_EQ(Pool->Count(), 2);
  EXPECT_EQ(Pool->GetServer(kOutput), OutputServer);
  EXPECT_EQ(Pool->GetServer(kInput), nullptr);
  EXPECT_EQ(Pool->LastErrorCode, kWsaAddressNotAvailable);
  EXPECT_EQ(Pool->Count(), 2);

  // The next refresh finds it inactive and activates it, with no listener to join.
  Net().FailBind(kInput, 0);
  EXPECT_EQ(Follow(), std::vector<TIdUDPServer*>{});
  EXPECT_TRUE(InputServer->Active());
  EXPECT_TRUE(InputHears(9));
}

// A server whose interface is down waits for it; meanwhile every open port
// there reads "Error, network down" and the output goes on sending.
TEST_F(FollowNetwork, OpenPortsOnADownNetworkSaySoAndOutputsKeepSending) {
  Net().SetInterface(kOutput, "eth1", 8);
  Net().SetLinkDown(kOutput, true);
  Net().SetLinkDown(kInput, true);
  EXPECT_EQ(Follow(), std::vector<TIdUDPServer*>{}) << "rebuilt on a down interface";
  Slots->CheckNetworkOfOpenPorts(TUDPFactory::InterfacesNow());
  for (const int index : {0, 1}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(Status(index), "Error, network down");
    EXPECT_TRUE(Slots->Slot(index).Error());
  }
  const int sent = SentFromOutput();
  Slots->UpdateAll();
  EXPECT_EQ(SentFromOutput(), sent + 1);
  EXPECT_EQ(Status(1), "Error, network down");

  Net().SetLinkDown(kOutput, false);
  Net().SetLinkDown(kInput, false);
  EXPECT_EQ(Follow(), std::vector<TIdUDPServer*>{OutputServer});
  Slots->CheckNetworkOfOpenPorts(TUDPFactory::InterfacesNow());
  for (const int index : {0, 1}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(Status(index), "");
    EXPECT_FALSE(Slots->Slot(index).Error());
  }
}

}  // namespace
}  // namespace pallador::testsupport
