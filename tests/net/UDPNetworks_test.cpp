// Two networks built in namespaces, as a bridge machine sees them:
//
//  console                 bridge                                   node
//  vc0 2.0.0.1/8 <=veth=> vb0 2.0.0.10/8, 2.0.0.11/8 (default route)
//                         vb1 192.168.0.10/24          <=veth=>   vn1 192.168.0.30/24
//
// and, for the tests of an address that moves, a second node network:
//                         vb2 (no address)             <=veth=>   vm2 192.168.0.30/24  (node2)

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "net/IdException.h"
#include "net/classUDPFactory.h"
#include "support/FrameTap.h"
#include "support/MainThreadPump.h"
#include "support/NetLab.h"

namespace pallador {
namespace {

using testsupport::EPeerNet;
using testsupport::PumpUntil;
using testsupport::TFrameTap;
using testsupport::TNetLab;
using testsupport::TUDPPeer;

std::span<const std::uint8_t> Bytes(const std::string& Text) {
  return {reinterpret_cast<const std::uint8_t*>(Text.data()), Text.size()};
}

class TwoNetworksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string unavailable = testsupport::NetLabUnavailable();
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    Lab = std::make_unique<TNetLab>();
    Bridge = Lab->AddNamespace("br");
    Console = Lab->AddNamespace("con");
    Node = Lab->AddNamespace("nod");
    Lab->AddVeth(Bridge, "vb0", Console, "vc0");
    Lab->AddVeth(Bridge, "vb1", Node, "vn1");
    Lab->Ip(Bridge, "addr add 2.0.0.10/8 brd + dev vb0");
    Lab->Ip(Bridge, "addr add 2.0.0.11/8 brd + dev vb0");
    Lab->Ip(Bridge, "addr add 192.168.0.10/24 brd + dev vb1");
    Lab->Ip(Console, "addr add 2.0.0.1/8 brd + dev vc0");
    Lab->Ip(Node, "addr add 192.168.0.30/24 brd + dev vn1");
    Lab->Ip(Bridge, "route add default via 2.0.0.1 dev vb0");
    ASSERT_TRUE(Lab->WaitLink(Bridge, "vb0", "state UP"));
    ASSERT_TRUE(Lab->WaitLink(Bridge, "vb1", "state UP"));
    Pool = std::make_unique<TUDPFactory>(nullptr);
  }

  // Opens the pool's server for IP inside the bridge namespace.
  void Open(const std::string& IP) {
    Lab->RunIn(Bridge, [&] { ASSERT_TRUE(Pool->OpenPort(IP, kArtNetPort)) << Pool->LastError; });
  }

  // A wildcard receiver on port 6454 inside Ns: gets unicast and broadcasts.
  std::unique_ptr<TUDPPeer> Listen(const std::string& Ns, const std::string& IP = "0.0.0.0") {
    std::unique_ptr<TUDPPeer> peer;
    Lab->RunIn(
        Ns, [&] { peer = std::make_unique<TUDPPeer>(IP, kArtNetPort, EPeerNet::Namespace, true); });
    return peer;
  }

  std::unique_ptr<TNetLab> Lab;  // goes last: the pool's sockets close first
  std::string Bridge;
  std::string Console;
  std::string Node;
  std::unique_ptr<TUDPFactory> Pool;
};

// Linux gives a socket bound to a unicast address no broadcasts; the server's
// companions receive its network's directed and limited broadcasts and hand
// them over as received by its one binding. Two servers on one interface both
// get them.
TEST_F(TwoNetworksTest, ServerReceivesTheBroadcastsOfItsOwnNetwork) {
  const std::vector<std::string> addresses{"2.0.0.10", "2.0.0.11", "192.168.0.10"};
  std::map<std::string, std::multiset<std::string>> got;
  for (const std::string& ip : addresses) {
    Open(ip);
    TIdUDPServer* server = Pool->GetServer(ip);
    Pool->AttachReceiver(
        ip, [&got, ip, server](TIdUDPServer& Sender, std::span<const std::uint8_t> AData,
                               TIdSocketHandle& ABinding) {
          EXPECT_EQ(&Sender, server);
          EXPECT_EQ(&ABinding, &server->Bindings.Items(0));
          got[ip].insert(std::string(AData.begin(), AData.end()) + " from " + ABinding.RemoteIP);
        });
  }

  Lab->RunIn(Console, [] {
    TUDPPeer console("2.0.0.1", 0, EPeerNet::Namespace, true);
    EXPECT_TRUE(console.SendTo("2.0.0.10", kArtNetPort, "unicast"));
    EXPECT_TRUE(console.SendTo("2.255.255.255", kArtNetPort, "directed"));
    EXPECT_TRUE(console.SendTo("255.255.255.255", kArtNetPort, "limited"));
  });
  Lab->RunIn(Node, [] {
    TUDPPeer node("192.168.0.30", 0, EPeerNet::Namespace, true);
    EXPECT_TRUE(node.SendTo("255.255.255.255", kArtNetPort, "limited"));
    EXPECT_TRUE(node.SendTo("192.168.0.255", kArtNetPort, "directed"));
  });

  const std::map<std::string, std::multiset<std::string>> expected{
      {"2.0.0.10", {"unicast from 2.0.0.1", "directed from 2.0.0.1", "limited from 2.0.0.1"}},
      {"2.0.0.11", {"directed from 2.0.0.1", "limited from 2.0.0.1"}},
      {"192.168.0.10", {"limited from 192.168.0.30", "directed from 192.168.0.30"}},
  };
  EXPECT_TRUE(PumpUntil([&] { return got == expected; }));
  EXPECT_EQ(got, expected);
}

// Every datagram from a server leaves by its address's interface: never by the
// other network's interface (which holds the default route), also when its own
// interface is down. A fence datagram sent afterwards by the other interface
// proves nothing left there before it.
TEST_F(TwoNetworksTest, SendsLeaveOnlyByTheBoundInterface) {
  Open("2.0.0.10");
  Open("192.168.0.10");
  std::unique_ptr<TUDPPeer> console = Listen(Console);
  std::unique_ptr<TUDPPeer> node = Listen(Node);
  std::unique_ptr<TFrameTap> otherInterface;
  Lab->RunIn(Bridge, [&] { otherInterface = std::make_unique<TFrameTap>("vb0"); });
  // Resolves the console's hardware address first, so a leak would leave at once.
  Pool->SendTo("2.0.0.10", "2.0.0.1", kArtNetPort, Bytes("warm-up"));
  ASSERT_TRUE(console->ReceiveUntil("warm-up"));

  struct TCase {
    std::string Name;
    bool OwnInterfaceDown;
    std::string Destination;
    bool ReachesNode;
    int Error;  // 0: the send succeeds
  };
  const TCase cases[] = {
      {"unicast", false, "192.168.0.30", true, 0},
      {"limited broadcast", false, "255.255.255.255", true, 0},
      {"directed broadcast", false, "192.168.0.255", true, 0},
      {"off-subnet unicast", false, "2.0.0.1", false, 0},
      {"unicast, interface down", true, "192.168.0.30", false, 10051},
      {"limited broadcast, interface down", true, "255.255.255.255", false, 10051},
  };
  int round = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.OwnInterfaceDown) Lab->Ip(Bridge, "link set vb1 down");
    const std::string marker = "marker-" + std::to_string(++round);
    int error = 0;
    try {
      Pool->SendTo("192.168.0.10", c.Destination, kArtNetPort, Bytes(marker));
    } catch (const EIdSocketError& e) {
      error = e.SocketErrorCode;
    }
    EXPECT_EQ(error, c.Error);
    if (c.ReachesNode) {
      EXPECT_TRUE(node->ReceiveUntil(marker));
    }

    const std::string fence = "fence-" + std::to_string(round);
    Pool->SendTo("2.0.0.10", "2.0.0.1", kArtNetPort, Bytes(fence));
    for (const std::string& frame : otherInterface->FramesBefore(fence)) {
      EXPECT_EQ(frame.find(marker), std::string::npos) << "left by the other interface";
    }
  }
}

TEST_F(TwoNetworksTest, ActivationOnADownInterfaceFailsWithNetworkDown) {
  struct TCase {
    std::string Name;
    std::string Ns;
    std::string Interface;
  };
  const TCase cases[] = {
      {"interface down", Bridge, "vb1"}, {"no carrier", Node, "vn1"},  // vb1 itself stays up
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Lab->Ip(c.Ns, "link set " + c.Interface + " down");
    ASSERT_TRUE(Lab->WaitLink(Bridge, "vb1", "state DOWN"));
    TUDPFactory pool(nullptr);
    Lab->RunIn(Bridge, [&] {
      EXPECT_EQ(pool.GetServer("192.168.0.10"), nullptr);
      EXPECT_EQ(pool.LastError, "Socket Error # 10050\r\nNetwork is down.");
      EXPECT_EQ(pool.Count(), 0);
    });

    Lab->Ip(c.Ns, "link set " + c.Interface + " up");
    ASSERT_TRUE(Lab->WaitLink(Bridge, "vb1", "state UP"));
    Lab->RunIn(Bridge,
               [&] { EXPECT_NE(pool.GetServer("192.168.0.10"), nullptr) << pool.LastError; });
  }
}

// A transmit queue that drains slowly (a shaped or stalled link) holds the
// socket's datagrams, charged to its send buffer, until the buffer is full. A
// send then fails at once with 10035 instead of waiting for room: the clock's
// tick sends with the window's lock held.
TEST_F(TwoNetworksTest, AFullSendBufferFailsTheSendAtOnce) {
  Open("192.168.0.10");
  std::unique_ptr<TUDPPeer> node = Listen(Node);
  Pool->SendTo("192.168.0.10", "192.168.0.30", kArtNetPort, Bytes("warm-up"));
  ASSERT_TRUE(node->ReceiveUntil("warm-up"));
  // About 14 datagrams a second leave; the rest wait in the queue.
  testsupport::RunCommand("ip netns exec " + Bridge +
                          " tc qdisc add dev vb1 root tbf rate 64kbit burst 1600 limit 10000000");

  const std::vector<std::uint8_t> frame(530, 0);
  int error = 0;
  for (int i = 0; i < 2000 && error == 0; ++i) {
    const auto begun = std::chrono::steady_clock::now();
    try {
      Pool->SendTo("192.168.0.10", "192.168.0.30", kArtNetPort, frame);
    } catch (const EIdSocketError& e) {
      error = e.SocketErrorCode;
    }
    // A send that waits for room waits until half the buffer has left: seconds.
    ASSERT_LT(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(300))
        << "send " << i << " waited";
  }
  EXPECT_EQ(error, 10035);
}

// Art-Net networks often use the directed broadcast address as destination.
TEST_F(TwoNetworksTest, DirectedBroadcastDestinationReachesTheNode) {
  Open("192.168.0.10");
  std::unique_ptr<TUDPPeer> node = Listen(Node);

  Pool->SendTo("192.168.0.10", "192.168.0.255", kArtNetPort, Bytes("to all nodes"));
  const std::optional<testsupport::TDatagram> got = node->Receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Text(), "to all nodes");
  EXPECT_EQ(got->FromIP, "192.168.0.10");

  // The permission was given for that send only.
  try {
    Pool->GetServer("192.168.0.10")->SendDatagram("192.168.0.255", kArtNetPort, Bytes("x"));
    ADD_FAILURE() << "sent without permission";
  } catch (const EIdSocketError& error) {
    EXPECT_EQ(error.SocketErrorCode, 10013);
  }
}

// Servers that follow their address.

struct TFollowCase {
  const char* Name;
  // Takes the output's address away, then gives it back as the case says.
  std::function<void(TNetLab&, const std::string& Bridge, const std::string& Node)> Gone;
  std::function<void(TNetLab&, const std::string& Bridge, const std::string& Node)> Back;
  bool OnSecondNode;  // the address comes back on vb2, facing node2
};

void PrintTo(const TFollowCase& Case, std::ostream* Out) {
  *Out << Case.Name;
}

class FollowTest : public TwoNetworksTest, public ::testing::WithParamInterface<TFollowCase> {
 protected:
  void SetUp() override {
    TwoNetworksTest::SetUp();
    if (IsSkipped()) return;
    Node2 = Lab->AddNamespace("nd2");
    Lab->AddVeth(Bridge, "vb2", Node2, "vm2");
    Lab->Ip(Node2, "addr add 192.168.0.30/24 brd + dev vm2");
  }

  // What the status refresh does, the rebuild inside the bridge namespace
  // where the new sockets belong.
  void Follow() {
    TIdInterfaceList now;
    Lab->RunIn(Bridge, [&] { now = TUDPFactory::InterfacesNow(); });
    const std::vector<TIdUDPServer*> moved = Pool->ServersOffTheirInterface(now);
    TUDPFactory::StopListeners(moved);
    Lab->RunIn(Bridge, [&] { Pool->Rebuild(moved, now); });
  }

  // Sends from the output's address until Peer gets one (the first may wait
  // for the neighbour's address); false when none arrives in time.
  bool Reaches(TUDPPeer& Peer, const std::string& Destination, const std::string& Marker) {
    return testsupport::WaitUntil([&] {
      try {
        Pool->SendTo("192.168.0.10", Destination, kArtNetPort, Bytes(Marker));
      } catch (const EIdException&) {
        return false;
      }
      return Peer.ReceiveUntil(Marker, std::chrono::milliseconds(200));
    });
  }

  std::string Node2;
};

// A re-plugged adapter (the same name and address, a new index) or an address
// moved to another interface: once the server follows, frames leave by the
// interface that holds the address now and its broadcasts are received again,
// by the same server and handler. While the address is gone the server is
// left as it is, and the server on the other network is never touched.
TEST_P(FollowTest, ServerFollowsItsAddressToTheInterfaceThatHoldsItNow) {
  const TFollowCase& c = GetParam();
  Open("2.0.0.10");
  Open("192.168.0.10");
  TIdUDPServer* server = Pool->GetServer("192.168.0.10");
  TIdUDPServer* other = Pool->GetServer("2.0.0.10");
  const TIdStackSocketHandle otherSocket = other->Bindings.Items(0).SocketId;
  const TIdUDPListenerThread* otherListener = other->ReceiverThread.get();
  std::multiset<std::string> got;
  Pool->AttachReceiver("192.168.0.10", [&got](TIdUDPServer&, std::span<const std::uint8_t> AData,
                                              TIdSocketHandle& ABinding) {
    got.insert(std::string(AData.begin(), AData.end()) + " from " + ABinding.RemoteIP);
  });

  c.Gone(*Lab, Bridge, Node);
  const TIdStackSocketHandle socket = server->Bindings.Items(0).SocketId;
  Follow();
  EXPECT_EQ(server->Bindings.Items(0).SocketId, socket) << "rebuilt while its address is gone";

  c.Back(*Lab, Bridge, Node);
  const std::string peerNs = c.OnSecondNode ? Node2 : Node;
  ASSERT_TRUE(Lab->WaitLink(Bridge, c.OnSecondNode ? "vb2" : "vb1", "state UP"));
  std::unique_ptr<TUDPPeer> peer = Listen(peerNs);
  Follow();
  EXPECT_EQ(Pool->GetServer("192.168.0.10"), server);
  EXPECT_TRUE(server->Active());
  EXPECT_TRUE(Reaches(*peer, "192.168.0.30", "unicast after")) << "no frame reached the node";
  EXPECT_TRUE(Reaches(*peer, "255.255.255.255", "broadcast after"));
  Lab->RunIn(peerNs, [] {
    TUDPPeer node("192.168.0.30", 0, EPeerNet::Namespace, true);
    EXPECT_TRUE(node.SendTo("255.255.255.255", kArtNetPort, "limited"));
  });
  EXPECT_TRUE(PumpUntil([&] { return got.count("limited from 192.168.0.30") == 1; }));

  // Nothing changed for the other network's server, and a second look finds
  // nothing left to follow.
  EXPECT_EQ(other->Bindings.Items(0).SocketId, otherSocket);
  EXPECT_EQ(other->ReceiverThread.get(), otherListener);
  TIdInterfaceList now;
  Lab->RunIn(Bridge, [&] { now = TUDPFactory::InterfacesNow(); });
  EXPECT_EQ(Pool->ServersOffTheirInterface(now), std::vector<TIdUDPServer*>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FollowTest,
    ::testing::Values(TFollowCase{
                          "RepluggedAdapter",
                          [](TNetLab& Lab, const std::string& Bridge, const std::string&) {
                            Lab.Ip(Bridge, "link del vb1");  // its peer vn1 goes with it
                          },
                          [](TNetLab& Lab, const std::string& Bridge, const std::string& Node) {
                            Lab.AddVeth(Bridge, "vb1", Node, "vn1");
                            Lab.Ip(Bridge, "addr add 192.168.0.10/24 brd + dev vb1");
                            Lab.Ip(Node, "addr add 192.168.0.30/24 brd + dev vn1");
                          },
                          false},
                      TFollowCase{"AddressMovedToAnotherInterface",
                                  [](TNetLab& Lab, const std::string& Bridge, const std::string&) {
                                    Lab.Ip(Bridge, "addr del 192.168.0.10/24 dev vb1");
                                  },
                                  [](TNetLab& Lab, const std::string& Bridge, const std::string&) {
                                    Lab.Ip(Bridge, "addr add 192.168.0.10/24 brd + dev vb2");
                                  },
                                  true}),
    [](const ::testing::TestParamInfo<TFollowCase>& param) { return param.param.Name; });

}  // namespace
}  // namespace pallador
