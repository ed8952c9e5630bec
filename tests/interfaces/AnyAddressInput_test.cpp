// An input on 0.0.0.0, as many Art-Net tools set it, beside outputs on the
// machine's own addresses: Linux refuses a bind to one of them on port 6454
// while the input holds the port on every address, so the outputs send through
// the input's socket, each as its own address and out of its own interface.
// Bridge 10.9.9.1/24 (lan0) and 10.9.10.1/24 (far0), a node on each network,
// in namespaces of the test's own.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "interfaces/classInterfaceInfo.h"
#include "support/NetLab.h"

namespace pallador {
namespace {

using namespace std::chrono_literals;
using testsupport::EPeerNet;
using testsupport::TDatagram;
using testsupport::TUDPPeer;

// The wire universe of an ArtDmx datagram (SubUni, Net), or -1 for anything else.
int WireUniverse(const std::optional<TDatagram>& Datagram) {
  if (!Datagram || Datagram->Bytes.size() < 18) return -1;
  return Datagram->Bytes[14] | (Datagram->Bytes[15] << 8);
}

struct TAnyAddressBridge {
  testsupport::TNetLab Lab;
  std::string Bridge = Lab.AddNamespace("bridge");
  std::string Lan = Lab.AddNamespace("lan");
  std::string Far = Lab.AddNamespace("far");
  std::unique_ptr<TUDPFactory> Pool;
  std::unique_ptr<TInterfacesInfo> Slots;

  TAnyAddressBridge() {
    Lab.AddVeth(Bridge, "lan0", Lan, "lan1");
    Lab.AddVeth(Bridge, "far0", Far, "far1");
    Lab.Ip(Bridge, "addr add 10.9.9.1/24 dev lan0");
    Lab.Ip(Bridge, "addr add 10.9.10.1/24 dev far0");
    Lab.Ip(Lan, "addr add 10.9.9.9/24 dev lan1");
    Lab.Ip(Far, "addr add 10.9.10.9/24 dev far1");
    if (!Lab.WaitLink(Bridge, "lan0", "state UP") || !Lab.WaitLink(Bridge, "far0", "state UP")) {
      throw std::runtime_error("the bridge's links do not come up");
    }
  }
  // Here, on the main thread: the servers' shutdown runs the deliveries
  // their listeners handed over meanwhile.
  ~TAnyAddressBridge() {
    Slots.reset();
    Pool.reset();
  }
  TAnyAddressBridge(const TAnyAddressBridge&) = delete;
  TAnyAddressBridge& operator=(const TAnyAddressBridge&) = delete;

  // Input on Input; output k (1, 2, ...) on Outputs[k-1].first, sending
  // universe k to Outputs[k-1].second.
  void Connect(const std::string& Input,
               std::initializer_list<std::pair<const char*, const char*>> Outputs) {
    Lab.RunIn(Bridge, [&] {
      Pool = std::make_unique<TUDPFactory>(nullptr);
      Slots = std::make_unique<TInterfacesInfo>(nullptr, Pool.get());
      Slots->Slot(0).Port = Input;
      int k = 1;
      for (const auto& [bind, destination] : Outputs) {
        TInterfaceInfo& output = Slots->Slot(k);
        output.Port = bind;
        output.Destination = destination;
        output.Universe = k;
        output.UniverseArtNet = k;
        output.Active = true;
        ++k;
      }
      Slots->ConnectAll();
    });
  }
  std::string Status(int Slot) const { return Slots->Slot(Slot).Status(); }
};

TEST(AnyAddressInput, OutputsSendAsTheirOwnAddressOutOfTheirOwnInterface) {
  if (const std::string why = testsupport::NetLabUnavailable(); !why.empty()) GTEST_SKIP() << why;
  TAnyAddressBridge net;
  std::unique_ptr<TUDPPeer> node;
  std::unique_ptr<TUDPPeer> farNode;
  net.Lab.RunIn(net.Lan, [&] {
    node = std::make_unique<TUDPPeer>("0.0.0.0", kArtNetPort, EPeerNet::Namespace);
  });
  net.Lab.RunIn(net.Far, [&] {
    farNode = std::make_unique<TUDPPeer>("0.0.0.0", kArtNetPort, EPeerNet::Namespace);
  });
  net.Connect("0.0.0.0", {{"10.9.9.1", "10.9.9.9"},
                          {"10.9.9.1", "255.255.255.255"},
                          {"10.9.9.1", "10.9.9.255"},
                          {"10.9.10.1", "10.9.10.9"}});
  ASSERT_EQ(net.Status(0), "");
  for (int k = 1; k <= 4; ++k) ASSERT_EQ(net.Status(k), "") << "output " << k;

  net.Lab.RunIn(net.Bridge, [&] { net.Slots->UpdateAll(); });
  for (int k = 1; k <= 3; ++k) {
    const std::optional<TDatagram> got = node->Receive(2s);
    ASSERT_TRUE(got.has_value()) << "output " << k;
    EXPECT_EQ(WireUniverse(got), k);
    EXPECT_EQ(got->FromIP, "10.9.9.1");
    EXPECT_EQ(got->FromPort, kArtNetPort);
  }
  // The broadcasts went out before output 4's datagram: had one left through
  // the other interface, it would come first.
  const std::optional<TDatagram> far = farNode->Receive(2s);
  EXPECT_EQ(WireUniverse(far), 4) << "a broadcast left by the other network";
  ASSERT_TRUE(far.has_value());
  EXPECT_EQ(far->FromIP, "10.9.10.1");
  EXPECT_EQ(far->FromPort, kArtNetPort);
}

// A re-plugged adapter is an interface made again, with a new index: the next
// Connect sends by the new one.
TEST(AnyAddressInput, ConnectFollowsAnInterfaceMadeAgain) {
  if (const std::string why = testsupport::NetLabUnavailable(); !why.empty()) GTEST_SKIP() << why;
  TAnyAddressBridge net;
  std::unique_ptr<TUDPPeer> node;
  net.Lab.RunIn(net.Lan, [&] {
    node = std::make_unique<TUDPPeer>("0.0.0.0", kArtNetPort, EPeerNet::Namespace);
  });
  net.Connect("0.0.0.0", {{"10.9.9.1", "10.9.9.9"}});
  ASSERT_EQ(net.Status(1), "");

  net.Lab.Ip(net.Bridge, "link del lan0");
  net.Lab.AddVeth(net.Bridge, "lan0", net.Lan, "lan1");
  net.Lab.Ip(net.Bridge, "addr add 10.9.9.1/24 dev lan0");
  net.Lab.Ip(net.Lan, "addr add 10.9.9.9/24 dev lan1");
  ASSERT_TRUE(net.Lab.WaitLink(net.Bridge, "lan0", "state UP"));
  net.Lab.RunIn(net.Bridge, [&] {
    net.Slots->DisconnectAll();
    net.Slots->ConnectAll();
    net.Slots->UpdateAll();
  });
  EXPECT_EQ(net.Status(1), "");
  const std::optional<TDatagram> got = node->Receive(2s);
  EXPECT_EQ(WireUniverse(got), 1);
}

// Nothing of the bridge's is bound to an output's address, yet another program
// still cannot take port 6454 there; and one that held it first keeps the
// input and the output from opening, with the in-use status on both.
TEST(AnyAddressInput, AnotherProgramOnTheOutputsAddressStillMeetsTheAddressInUse) {
  if (const std::string why = testsupport::NetLabUnavailable(); !why.empty()) GTEST_SKIP() << why;
  {
    TAnyAddressBridge net;
    net.Connect("0.0.0.0", {{"10.9.9.1", "10.9.9.9"}});
    ASSERT_EQ(net.Status(1), "");
    net.Lab.RunIn(net.Bridge, [&] {
      EXPECT_THROW(TUDPPeer("10.9.9.1", kArtNetPort, EPeerNet::Namespace), std::runtime_error);
    });
  }
  TAnyAddressBridge net;
  std::unique_ptr<TUDPPeer> other;
  net.Lab.RunIn(net.Bridge, [&] {
    other = std::make_unique<TUDPPeer>("10.9.9.1", kArtNetPort, EPeerNet::Namespace);
  });
  net.Connect("0.0.0.0", {{"10.9.9.1", "10.9.9.9"}});
  EXPECT_EQ(net.Status(0), "Could not bind socket. Ad");
  EXPECT_EQ(net.Status(1), "Could not bind socket. Ad");
  net.Lab.RunIn(net.Bridge, [&] { other.reset(); });
}

}  // namespace
}  // namespace pallador
