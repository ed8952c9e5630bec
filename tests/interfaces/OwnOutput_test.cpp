// The bridge's own broadcast output comes back to the machine (Linux loops
// every broadcast it sends back to its local sockets), where the input's
// broadcast companions may read it. The input must not take it for a
// console's, or an output whose wire universe differs from its row writes
// that row into another one. In a network namespace of the test's own.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "interfaces/UniverseTable.h"
#include "interfaces/classInterfaceInfo.h"
#include "support/ArtDmxFixture.h"
#include "support/MainThreadPump.h"
#include "support/NetLab.h"

namespace pallador {
namespace {

using namespace std::chrono_literals;
using testsupport::EPeerNet;
using testsupport::TUDPPeer;

constexpr int kRow = 3;           // the output's row of the universe table
constexpr int kWireUniverse = 5;  // what it sends the row as
constexpr int kConsoleUniverse = 7;

std::uint8_t Level(int Row) {
  std::array<std::uint8_t, kUniverseChannels> levels{};
  UniverseTable().ReadRow(Row, levels);
  return levels[0];
}

struct TOwnOutputCase {
  const char* Name;
  const char* InputAddress;
  const char* OutputAddress;  // on the interface of 10.9.8.1
  const char* Destination;
};

void PrintTo(const TOwnOutputCase& Case, std::ostream* Out) {
  *Out << Case.Name;
}

class OwnBroadcast : public ::testing::TestWithParam<TOwnOutputCase> {};

TEST_P(OwnBroadcast, NeverReachesTheUniverseTable) {
  if (const std::string why = testsupport::NetLabUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const TOwnOutputCase& c = GetParam();
  testsupport::TNetLab lab;
  const std::string bridge = lab.AddNamespace("bridge");
  const std::string console = lab.AddNamespace("console");
  lab.AddVeth(bridge, "lan0", console, "lan1");
  lab.Ip(bridge, "addr add 10.9.8.1/24 dev lan0");
  lab.Ip(bridge, "addr add 10.9.8.2/24 dev lan0");
  lab.Ip(console, "addr add 10.9.8.9/24 dev lan1");
  ASSERT_TRUE(lab.WaitLink(bridge, "lan0", "state UP"));

  UniverseTable().Clear();
  const std::array<std::uint8_t, kUniverseChannels> row{0x33};
  UniverseTable().WriteRow(kRow, row);

  std::unique_ptr<TUDPFactory> pool;
  std::unique_ptr<TInterfacesInfo> slots;
  std::unique_ptr<TUDPPeer> desk;  // the console
  std::unique_ptr<TUDPPeer> ear;   // what reaches the console's network on port 6454
  lab.RunIn(bridge, [&] {
    pool = std::make_unique<TUDPFactory>(nullptr);
    slots = std::make_unique<TInterfacesInfo>(nullptr, pool.get());
    slots->Slot(0).Port = c.InputAddress;
    TInterfaceInfo& output = slots->Slot(1);
    output.Port = c.OutputAddress;
    output.Destination = c.Destination;
    output.Universe = kRow;
    output.UniverseArtNet = kWireUniverse;
    output.Active = true;
    slots->ConnectAll();
  });
  lab.RunIn(console, [&] {
    desk = std::make_unique<TUDPPeer>("10.9.8.9", 0, EPeerNet::Namespace, true);
    ear = std::make_unique<TUDPPeer>("0.0.0.0", kArtNetPort, EPeerNet::Namespace);
  });
  ASSERT_EQ(slots->Slot(0).Status(), "");
  ASSERT_EQ(slots->Slot(1).Status(), "");

  lab.RunIn(bridge, [&] { slots->UpdateAll(); });
  // The kernel queues a broadcast's local copy before it puts the datagram on
  // the link: once the console has it, the bridge's sockets have their copy,
  // queued before the console's datagram below.
  ASSERT_TRUE(ear->Receive(2s).has_value()) << "the output's broadcast is on the wire";
  ASSERT_TRUE(desk->SendTo(c.Destination, kArtNetPort,
                           testsupport::ArtDmxDatagram(kConsoleUniverse, 512, 512, 0x77)));
  EXPECT_TRUE(testsupport::PumpUntil([] { return Level(kConsoleUniverse) == 0x77; }))
      << "the console's datagram reaches the input";
  EXPECT_EQ(Level(kWireUniverse), 0) << "the output's own datagram was taken as input";

  // On the main thread: the servers' shutdown runs what their listeners handed over.
  slots.reset();
  pool.reset();
  UniverseTable().Clear();
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, OwnBroadcast,
    ::testing::Values(
        TOwnOutputCase{"OtherAddressLimited", "10.9.8.1", "10.9.8.2", "255.255.255.255"},
        TOwnOutputCase{"OtherAddressDirected", "10.9.8.1", "10.9.8.2", "10.9.8.255"},
        TOwnOutputCase{"InputsAddressLimited", "10.9.8.1", "10.9.8.1", "255.255.255.255"},
        TOwnOutputCase{"InputOnAnyAddress", "0.0.0.0", "10.9.8.2", "255.255.255.255"}),
    [](const ::testing::TestParamInfo<TOwnOutputCase>& param) { return param.param.Name; });

}  // namespace
}  // namespace pallador
