// What the user reads when a port cannot open or an output cannot send: the
// pool's message, its error number, and the status text of the input and the
// output slots, for the socket faults that real sockets give only with root.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeStackFixture.h"
#include "net/IdSocketErrors.h"
#include "support/Wait.h"

namespace pallador::testsupport {
namespace {

constexpr const char* kAddress = "10.0.0.1";
constexpr const char* kNode = "10.0.0.30";

struct TBindFault {
  const char* Name;
  int BindError;  // what bind fails with; 0: it binds
  bool LinkDown;  // the address's interface is down
  const char* LastError;
  int LastErrorCode;
  const char* Status;
};

class ConnectFault : public FakeStackTest, public ::testing::WithParamInterface<TBindFault> {};

TEST_P(ConnectFault, ShowsItsTextInThePoolAndInBothKindsOfSlot) {
  const TBindFault& fault = GetParam();
  if (fault.BindError != 0) Net().FailBind(kAddress, fault.BindError);
  Net().SetLinkDown(kAddress, fault.LinkDown);
  Slots->Slot(0).Port = kAddress;
  UseOutput(1, kAddress, kNode);

  Slots->ConnectAll();
  for (const int index : {0, 1}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(Status(index), fault.Status);
    EXPECT_TRUE(Slots->Slot(index).Error());
    EXPECT_EQ(PortOf(index)->PortState, 0);
  }
  EXPECT_GT(Net().CountCalls("bind", kAddress), 0);

  EXPECT_FALSE(Pool->OpenPort(kAddress, kArtNetPort));
  EXPECT_EQ(Pool->LastError, fault.LastError);
  EXPECT_EQ(Pool->LastErrorCode, fault.LastErrorCode);
  EXPECT_EQ(Pool->Count(), 0);
  // The failed servers were freed with their sockets, attempt by attempt.
  EXPECT_EQ(Net().OpenSockets(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ConnectFault,
    ::testing::Values(
        TBindFault{"AddressNotAvailable", kWsaAddressNotAvailable, false,
                   "Socket Error # 10049\r\nCannot assign requested address.", 10049,
                   "Error, socket not available"},
        TBindFault{"NetworkDownAtBind", kWsaNetworkDown, false,
                   "Socket Error # 10050\r\nNetwork is down.", 10050, "Error, network down"},
        // The bind works, but the interface is down: the layer's own check.
        TBindFault{"InterfaceDown", 0, true, "Socket Error # 10050\r\nNetwork is down.", 10050,
                   "Error, network down"},
        // Reported without a number, so the status shows the message's start.
        TBindFault{"AddressInUse", kWsaAddressInUse, false,
                   "Could not bind socket. Address and port are already in use.", 0,
                   "Could not bind socket. Ad"},
        TBindFault{"AccessDenied", 10013, false, "Socket Error # 10013\r\nAccess denied.", 10013,
                   "Socket Error # 10013 Acce"}),
    [](const ::testing::TestParamInfo<TBindFault>& Info) { return Info.param.Name; });

TEST_F(FakeStackTest, AnAddressHeldByAnotherSocketIsInUse) {
  TIdUDPServer holder;  // another program on the address and port
  holder.SetDefaultPort(kArtNetPort);
  holder.Bindings.AddBinding().IP = kAddress;
  holder.SetActive(true);
  Slots->Slot(0).Port = kAddress;
  UseOutput(1, kAddress, kNode);

  Slots->ConnectAll();
  EXPECT_EQ(Status(0), "Could not bind socket. Ad");
  EXPECT_EQ(Status(1), "Could not bind socket. Ad");
  EXPECT_EQ(Net().OpenSockets(), 1);  // the holder's only
}

struct TSendFault {
  const char* Name;
  int SendError;
  const char* Status;
};

class SendFault : public FakeStackTest, public ::testing::WithParamInterface<TSendFault> {};

TEST_P(SendFault, ShowsUntilASendWorksAgain) {
  UseOutput(1, kAddress, kNode);
  Slots->ConnectAll();
  ASSERT_EQ(Status(1), "");

  Net().FailSend(kAddress, GetParam().SendError);
  Slots->UpdateAll();
  EXPECT_EQ(Status(1), GetParam().Status);
  EXPECT_TRUE(Slots->Slot(1).Error());
  EXPECT_EQ(PortOf(1)->PortState, 1);  // still open: the next tick tries again
  EXPECT_TRUE(Net().Sent().empty());

  Net().FailSend(kAddress, 0);
  Slots->UpdateAll();
  EXPECT_EQ(Status(1), "");
  EXPECT_FALSE(Slots->Slot(1).Error());
  const std::vector<TFakeDatagram> sent = Net().Sent();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].FromIP + ":" + std::to_string(sent[0].FromPort), "10.0.0.1:6454");
  EXPECT_EQ(sent[0].ToIP + ":" + std::to_string(sent[0].ToPort), "10.0.0.30:6454");
  EXPECT_EQ(sent[0].Bytes.size(), 530U);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SendFault,
    ::testing::Values(TSendFault{"NetworkDown", kWsaNetworkDown, "Error, network down"},
                      TSendFault{"AddressGone", kWsaAddressNotAvailable,
                                 "Error, socket not available"},
                      TSendFault{"NoRoute", 10065, "Socket Error # 10065 No r"},
                      TSendFault{"TooLong", kWsaMessageTooLong, "Package Size Too Big."}),
    [](const ::testing::TestParamInfo<TSendFault>& Info) { return Info.param.Name; });

// A frame to a node whose address is still being resolved fails without a
// send: the kernel would hold it, charged to the send buffer that every output
// from the address shares. After a failed resolution a send goes out again
// (it starts the next one). Other outputs from the address send throughout.
TEST_F(FakeStackTest, AFrameToANodeBeingResolvedFailsWithoutASend) {
  constexpr const char* kSilent = "10.0.0.31";
  UseOutput(1, kAddress, kNode);
  UseOutput(2, kAddress, kSilent);
  Slots->ConnectAll();
  struct TCase {
    TIdNextHop State;
    const char* Status;
    int Sent;
  };
  const TCase cases[] = {{TIdNextHop::Resolving, "Socket Error # 10065 No r", 0},
                         {TIdNextHop::Failed, "", 1},
                         {TIdNextHop::Resolved, "", 1},
                         {TIdNextHop::Unknown, "", 1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.State));
    Net().Reset();
    Net().SetNextHop(kSilent, c.State);
    Slots->UpdateAll();
    EXPECT_EQ(Status(1), "");
    EXPECT_EQ(Status(2), c.Status);
    EXPECT_EQ(PortOf(2)->PortState, 1);  // the next tick tries again
    int toSilent = 0;
    int toNode = 0;
    for (const TFakeDatagram& sent : Net().Sent()) {
      toSilent += sent.ToIP == kSilent ? 1 : 0;
      toNode += sent.ToIP == kNode ? 1 : 0;
    }
    EXPECT_EQ(toSilent, c.Sent);
    EXPECT_EQ(toNode, 1);
  }
}

// Asking the kernel for the next hop costs two netlink round trips: a
// confirmed neighbour is not asked again for every frame, only once its
// answer is older than TNextHopCache::kConfirmedFor. Any other answer may
// change from one frame to the next and is asked for each.
TEST_F(FakeStackTest, AConfirmedNeighbourIsNotAskedAgainForEveryFrame) {
  constexpr int kTicks = 10;
  UseOutput(1, kAddress, kNode);
  Slots->ConnectAll();
  struct TCase {
    TIdNextHop State;
    int Queries;
  };
  // Confirmed last: its answer is remembered.
  const TCase cases[] = {{TIdNextHop::Resolved, kTicks},
                         {TIdNextHop::Failed, kTicks},
                         {TIdNextHop::Unknown, kTicks},
                         {TIdNextHop::Confirmed, 1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.State));
    Net().Reset();
    Net().SetNextHop(kNode, c.State);
    for (int i = 0; i < kTicks; ++i) Slots->UpdateAll();
    EXPECT_EQ(Net().NextHopQueries(kNode), c.Queries);
    EXPECT_EQ(Net().Sent().size(), static_cast<std::size_t>(kTicks));
  }
  // A node that stops answering is noticed once the confirmation is old.
  Net().SetNextHop(kNode, TIdNextHop::Resolving);
  EXPECT_TRUE(testsupport::WaitUntil([&] {
    Slots->UpdateAll();
    return Status(1) == "Socket Error # 10065 No r";
  }));
}

// The stack refuses a broadcast without the permission, as the kernel does.
TEST_F(FakeStackTest, ABroadcastOutputSendsWithThePermission) {
  UseOutput(1, kAddress, "255.255.255.255");
  Slots->ConnectAll();
  Slots->UpdateAll();
  EXPECT_EQ(Status(1), "");
  const std::vector<TFakeDatagram> sent = Net().Sent();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].ToIP, "255.255.255.255");
}

}  // namespace
}  // namespace pallador::testsupport
