// The running program and a network that changes under it: adapters
// unplugged and plugged in again, an address moved to another interface,
// carrier lost and back. Each port shows what is true within a few seconds
// and frames flow again without a click on Connect.
//
//  console                bridge (the harness)                node
//  vc1 10.9.1.9/24 <=> vb1 10.9.1.1/24  input
//                      vb0 10.9.2.1/24  output row 0  <=> vn0 10.9.2.9/24
//                      vb2 (no address)               <=> vm2 10.9.2.9/24  (node2)

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "faults/FaultSupport.h"
#include "faults/HarnessStatus.h"
#include "support/NetLab.h"
#include "support/Process.h"
#include "support/UDPPeer.h"

namespace pallador {
namespace {

using namespace std::chrono_literals;
using testsupport::EPeerNet;
using testsupport::HarnessStatusOf;
using testsupport::kHarnessInputStatus;
using testsupport::TNetLab;
using testsupport::TProcess;
using testsupport::TUDPPeer;

const int kRow0 = testsupport::HarnessRowStatus(0);

struct TBed {
  TNetLab Lab;
  std::string Bridge = Lab.AddNamespace("b");
  std::string Console = Lab.AddNamespace("c");
  std::string Node = Lab.AddNamespace("n");
  std::string Node2 = Lab.AddNamespace("m");

  void PlugInput() {
    Lab.AddVeth(Bridge, "vb1", Console, "vc1");
    Lab.Ip(Bridge, "addr add 10.9.1.1/24 brd + dev vb1");
    Lab.Ip(Console, "addr add 10.9.1.9/24 brd + dev vc1");
  }
  void PlugOutput() {
    Lab.AddVeth(Bridge, "vb0", Node, "vn0");
    Lab.Ip(Bridge, "addr add 10.9.2.1/24 brd + dev vb0");
    Lab.Ip(Node, "addr add 10.9.2.9/24 brd + dev vn0");
  }
};

struct TNetworkChange {
  const char* Name;
  std::function<void(TBed&)> Break;
  std::function<void(TBed&)> Restore;
  // What the input and row 0 show while broken; empty: not checked (a send
  // that fails shows its socket error).
  std::string WhileBroken;
  bool OnNode2;  // the output's frames go to node2 afterwards
};

void PrintTo(const TNetworkChange& Change, std::ostream* Out) {
  *Out << Change.Name;
}

std::vector<std::uint8_t> Levels(std::uint8_t Seed) {
  std::vector<std::uint8_t> levels(512);
  for (std::size_t i = 0; i < levels.size(); ++i)
    levels[i] = static_cast<std::uint8_t>(Seed * 3 + i);
  return levels;
}

// The 512 levels of an output's ArtDmx; empty for anything else.
std::vector<std::uint8_t> LevelsOf(const std::vector<std::uint8_t>& Frame) {
  return Frame.size() == 530 ? std::vector<std::uint8_t>(Frame.begin() + 18, Frame.end())
                             : std::vector<std::uint8_t>{};
}

class NetworkChange : public ::testing::TestWithParam<TNetworkChange> {};

// The console broadcasts to 255.255.255.255, so the levels reach the node
// only when the input receives its network's broadcasts and the output sends.
TEST_P(NetworkChange, PortsShowTheTruthAndFramesFlowAgainWithoutConnect) {
  if (const std::string why = testsupport::NetLabUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const TNetworkChange& c = GetParam();
  TBed bed;
  bed.PlugInput();
  bed.PlugOutput();
  bed.Lab.AddVeth(bed.Bridge, "vb2", bed.Node2, "vm2");
  bed.Lab.Ip(bed.Node2, "addr add 10.9.2.9/24 brd + dev vm2");

  std::unique_ptr<TUDPPeer> console;
  std::unique_ptr<TUDPPeer> node;
  std::unique_ptr<TUDPPeer> node2;
  bed.Lab.RunIn(bed.Console, [&] {
    console = std::make_unique<TUDPPeer>("10.9.1.9", 0, EPeerNet::Namespace, true);
  });
  bed.Lab.RunIn(bed.Node,
                [&] { node = std::make_unique<TUDPPeer>("0.0.0.0", 6454, EPeerNet::Namespace); });
  bed.Lab.RunIn(bed.Node2,
                [&] { node2 = std::make_unique<TUDPPeer>("0.0.0.0", 6454, EPeerNet::Namespace); });

  testsupport::TTempDir dir;
  std::vector<testsupport::TSlotSettings> settings =
      testsupport::SlotsOn("10.9.1.1", "10.9.2.1", "10.9.2.9");
  settings[1].Active = true;
  testsupport::WriteTextFile(dir.Path() / kConfigFileBaseName, testsupport::SettingsXml(settings));
  TProcess harness(PALLADOR_HARNESS, dir.Path());
  harness.Start({"--status"}, testsupport::EStopSignals::Default, bed.Bridge);

  // The console repeats its frame, as consoles do; true once Peer gets frames
  // with these levels.
  const auto forwards = [&](TUDPPeer& Peer, std::uint8_t Seed) {
    const std::vector<std::uint8_t> frame = testsupport::ArtDmx(0, Levels(Seed));
    return testsupport::WaitUntil(
        [&] {
          console->SendTo("255.255.255.255", 6454, frame);
          return LevelsOf(Peer.ReceiveBytes(50ms)) == Levels(Seed);
        },
        10s);
  };
  ASSERT_TRUE(forwards(*node, 1)) << harness.Stderr();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return HarnessStatusOf(harness, kRow0).empty(); }, 5s));

  c.Break(bed);
  if (!c.WhileBroken.empty()) {
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
          return HarnessStatusOf(harness, kHarnessInputStatus) == c.WhileBroken &&
                 HarnessStatusOf(harness, kRow0) == c.WhileBroken;
        },
        5s))
        << "input \"" << HarnessStatusOf(harness, kHarnessInputStatus) << "\", row 0 \""
        << HarnessStatusOf(harness, kRow0) << "\"";
  }

  c.Restore(bed);
  const auto restored = std::chrono::steady_clock::now();
  TUDPPeer& peer = c.OnNode2 ? *node2 : *node;
  peer.Drain();
  // Any frame from the output counts: its levels are whatever the input had.
  const bool framed = testsupport::WaitUntil([&] { return peer.Receive(20ms).has_value(); }, 10s);
  const auto firstFrame = std::chrono::steady_clock::now();
  EXPECT_TRUE(framed) << "no frame from the output after the network came back";
  if (framed) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(firstFrame - restored).count();
    std::printf("[ figure   ] %s: first frame %lld ms after the network came back\n", c.Name,
                static_cast<long long>(ms));
    RecordProperty("first_frame_after_restore_ms", std::to_string(ms));
  }
  EXPECT_TRUE(forwards(peer, 2)) << "the console's broadcast levels did not come through";
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] {
        return HarnessStatusOf(harness, kHarnessInputStatus).empty() &&
               HarnessStatusOf(harness, kRow0).empty();
      },
      5s))
      << "input \"" << HarnessStatusOf(harness, kHarnessInputStatus) << "\", row 0 \""
      << HarnessStatusOf(harness, kRow0) << "\"";

  harness.Signal(SIGTERM);
  const std::optional<int> status = harness.WaitForExit(20s);
  EXPECT_TRUE(testsupport::ExitedCleanly(status)) << testsupport::DescribeStatus(status) << "\n"
                                                  << harness.Stderr();
  EXPECT_NE(harness.Stdout().find("reconnects 0"), std::string::npos);
  bed.Lab.RunIn(bed.Console, [&] { console.reset(); });
  bed.Lab.RunIn(bed.Node, [&] { node.reset(); });
  bed.Lab.RunIn(bed.Node2, [&] { node2.reset(); });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NetworkChange,
    ::testing::Values(
        // Unplugged and plugged in again: the same names and addresses, new indexes.
        TNetworkChange{"AdaptersReplugged",
                       [](TBed& Bed) {
                         Bed.Lab.Ip(Bed.Bridge, "link del vb0");
                         Bed.Lab.Ip(Bed.Bridge, "link del vb1");
                       },
                       [](TBed& Bed) {
                         Bed.PlugInput();
                         Bed.PlugOutput();
                       },
                       "", false},
        TNetworkChange{
            "OutputAddressMoved",
            [](TBed& Bed) { Bed.Lab.Ip(Bed.Bridge, "addr del 10.9.2.1/24 dev vb0"); },
            [](TBed& Bed) { Bed.Lab.Ip(Bed.Bridge, "addr add 10.9.2.1/24 brd + dev vb2"); }, "",
            true},
        // The far ends unplugged: the bridge's interfaces stay up without carrier.
        TNetworkChange{"CarrierLost",
                       [](TBed& Bed) {
                         Bed.Lab.Ip(Bed.Console, "link set vc1 down");
                         Bed.Lab.Ip(Bed.Node, "link set vn0 down");
                       },
                       [](TBed& Bed) {
                         Bed.Lab.Ip(Bed.Console, "link set vc1 up");
                         Bed.Lab.Ip(Bed.Node, "link set vn0 up");
                       },
                       "Error, network down", false},
        TNetworkChange{"InterfacesSetDown",
                       [](TBed& Bed) {
                         Bed.Lab.Ip(Bed.Bridge, "link set vb1 down");
                         Bed.Lab.Ip(Bed.Bridge, "link set vb0 down");
                       },
                       [](TBed& Bed) {
                         Bed.Lab.Ip(Bed.Bridge, "link set vb1 up");
                         Bed.Lab.Ip(Bed.Bridge, "link set vb0 up");
                       },
                       "Error, network down", false}),
    [](const ::testing::TestParamInfo<TNetworkChange>& param) { return param.param.Name; });

}  // namespace
}  // namespace pallador
