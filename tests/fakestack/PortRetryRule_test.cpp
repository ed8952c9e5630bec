// Ports that failed to open for want of their network (10049, 10050) are
// tried again, each at most once a second, until they open; any other failure
// waits for the user, and working ports are left alone.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>

#include "FakeStackFixture.h"
#include "net/IdSocketErrors.h"

namespace pallador::testsupport {
namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

constexpr const char* kNode = "10.0.0.30";

// Slot index -> its bind address, and how that address fails at first.
constexpr const char* kInputDown = "10.0.0.3";  // slot 0: its interface is down
constexpr const char* kWorking = "10.0.0.1";    // slot 1
constexpr const char* kNotThere = "10.0.0.2";   // slot 2: 10049
constexpr const char* kInUse = "10.0.0.4";      // slot 3: 10048
constexpr const char* kNetDown = "10.0.0.5";    // slot 4: 10050 at bind

class PortRetry : public FakeStackTest {
 protected:
  void SetUp() override {
    FakeStackTest::SetUp();
    Net().SetLinkDown(kInputDown, true);
    Net().FailBind(kNotThere, kWsaAddressNotAvailable);
    Net().FailBind(kInUse, kWsaAddressInUse);
    Net().FailBind(kNetDown, kWsaNetworkDown);
    Slots->Slot(0).Port = kInputDown;
    UseOutput(1, kWorking, kNode);
    UseOutput(2, kNotThere, kNode);
    UseOutput(3, kInUse, kNode);
    UseOutput(4, kNetDown, kNode);
    Slots->ConnectAll();
    // The test's clock: every port connected at Start. A retry stamps its
    // port with the real time, a moment after Start.
    Start = TClock::now();
    for (int index = 0; index <= 4; ++index) PortOf(index)->LastConnect = Start;
  }

  // The addresses that saw a bind attempt since the last call.
  std::set<std::string> Tried() {
    std::set<std::string> tried;
    for (const char* address : {kInputDown, kWorking, kNotThere, kInUse, kNetDown}) {
      const int count = Net().CountCalls("bind", address);
      if (count != Binds_[address]) tried.insert(address);
      Binds_[address] = count;
    }
    return tried;
  }

  TClock::time_point Start;

 private:
  std::map<std::string, int> Binds_;
};

using TTried = std::set<std::string>;

TEST_F(PortRetry, RetriesOnlyThePortsWaitingForTheirNetworkAtMostOnceASecond) {
  ASSERT_EQ(Status(0), "Error, network down");
  ASSERT_EQ(Status(1), "");
  ASSERT_EQ(Status(2), "Error, socket not available");
  ASSERT_EQ(Status(3), "Could not bind socket. Ad");
  ASSERT_EQ(Status(4), "Error, network down");
  Tried();
  TInterfaceBase* working = PortOf(1);
  TIdUDPServer* workingServer = Pool->Items(0);

  Slots->RetryPortsWaitingForNetwork(Start);
  Slots->RetryPortsWaitingForNetwork(Start + 999ms);
  EXPECT_EQ(Tried(), TTried{});

  // Still failing: each tried once more, and every failed attempt's socket closed.
  Slots->RetryPortsWaitingForNetwork(Start + 1s);
  EXPECT_EQ(Tried(), (TTried{kInputDown, kNotThere, kNetDown}));
  EXPECT_EQ(Status(0), "Error, network down");
  EXPECT_EQ(Status(2), "Error, socket not available");
  EXPECT_EQ(Status(4), "Error, network down");
  EXPECT_EQ(Net().OpenSockets(), 1);
  Slots->RetryPortsWaitingForNetwork(Start + 1s);
  EXPECT_EQ(Tried(), TTried{});

  // The network comes; the address in use is free by now, but waits for the user.
  Net().SetLinkDown(kInputDown, false);
  Net().FailBind(kNotThere, 0);
  Net().FailBind(kInUse, 0);
  // Its retry meets the address in use: from then on it waits for the user too.
  Net().FailBind(kNetDown, kWsaAddressInUse);
  // Slot 2 reconnected half a second later than the others: its second is not over.
  PortOf(2)->LastConnect = Start + 1500ms;
  Slots->RetryPortsWaitingForNetwork(Start + 2s);
  EXPECT_EQ(Tried(), (TTried{kInputDown, kNetDown}));
  EXPECT_EQ(Status(0), "");
  EXPECT_EQ(PortOf(0)->PortState, 2);
  EXPECT_EQ(Status(4), "Could not bind socket. Ad");

  Slots->RetryPortsWaitingForNetwork(Start + 2600ms);
  EXPECT_EQ(Tried(), TTried{kNotThere});
  EXPECT_EQ(Status(2), "");
  EXPECT_EQ(PortOf(2)->PortState, 1);

  Slots->RetryPortsWaitingForNetwork(Start + 60s);
  EXPECT_EQ(Tried(), TTried{});
  EXPECT_EQ(Status(3), "Could not bind socket. Ad");
  EXPECT_EQ(Status(4), "Could not bind socket. Ad");

  // The working output kept its port object, its server and its one socket.
  EXPECT_EQ(PortOf(1), working);
  EXPECT_EQ(working->PortState, 1);
  EXPECT_EQ(Pool->GetServer(kWorking), workingServer);
  EXPECT_EQ(Net().CountCalls("closesocket", kWorking), 0);
}

}  // namespace
}  // namespace pallador::testsupport
