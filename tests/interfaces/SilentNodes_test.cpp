// Outputs that unicast to addresses on their subnet that nobody answers
// (nodes switched off) beside an output to a live node, all from one local
// address, in a network namespace of the test's own. The kernel holds a
// datagram to an unresolved address until resolution fails (about 3 s),
// charged to the socket that every output from that address shares.
//
//  bridge  b0 10.9.8.10/24  <=veth=>  n0 10.9.8.30/24  node
//          silent: 10.9.8.101 ... (no one)

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "interfaces/classInterfaceInfo.h"
#include "support/NetLab.h"
#include "support/Wait.h"

namespace pallador {
namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

constexpr const char* kBridgeIP = "10.9.8.10";
constexpr const char* kLiveNode = "10.9.8.30";
constexpr auto kPeriod = 75ms;
// Longer than a failed resolution takes, so its retry is covered too.
constexpr int kTicks = 60;
// A tick that waits for a full send buffer waits for seconds.
constexpr auto kTickBound = 300ms;
constexpr const char* kHeldStatus = "Socket Error # 10065 No r";

// A destination that does not answer costs its own frames only: every tick's
// frame reaches the live node, and no tick waits for the silent ones.
TEST(SilentNodes, CostOnlyTheirOwnFrames) {
  if (const std::string why = testsupport::NetLabUnavailable(); !why.empty()) GTEST_SKIP() << why;
  for (const int silent : {2, 5}) {
    SCOPED_TRACE(std::to_string(silent) + " silent destinations");
    testsupport::TNetLab lab;
    const std::string bridge = lab.AddNamespace("br");
    const std::string node = lab.AddNamespace("nod");
    lab.AddVeth(bridge, "b0", node, "n0");
    lab.Ip(bridge, std::string("addr add ") + kBridgeIP + "/24 dev b0");
    lab.Ip(node, std::string("addr add ") + kLiveNode + "/24 dev n0");
    ASSERT_TRUE(lab.WaitLink(bridge, "b0", "state UP"));

    std::unique_ptr<testsupport::TUDPPeer> live;
    lab.RunIn(node, [&] {
      live = std::make_unique<testsupport::TUDPPeer>(kLiveNode, kArtNetPort,
                                                     testsupport::EPeerNet::Namespace);
    });

    // The ticks run in the bridge's namespace, as the program's clock thread does.
    lab.RunIn(bridge, [&] {
      TUDPFactory pool(nullptr);
      TInterfacesInfo slots(nullptr, &pool);
      slots.Slot(0).Port = "127.0.0.1";
      for (int k = 1; k < slots.Count(); ++k) {
        slots.Slot(k).Port = kBridgeIP;
        slots.Slot(k).Destination =
            k == 1 ? kLiveNode : "10.9.8." + std::to_string(101 + (k - 2) % silent);
        slots.Slot(k).Active = true;
      }
      slots.ConnectAll();
      ASSERT_EQ(slots.Slot(1).Status(), "");

      // The live node's address is resolved before the count begins.
      slots.UpdateAll();
      ASSERT_TRUE(live->Receive());
      live->Drain();

      auto longest = TClock::duration::zero();
      const TClock::time_point start = TClock::now();
      for (int tick = 0; tick < kTicks; ++tick) {
        std::this_thread::sleep_until(start + tick * kPeriod);
        const TClock::time_point begun = TClock::now();
        slots.UpdateAll();
        longest = std::max(longest, TClock::now() - begun);
      }
      EXPECT_LT(longest, kTickBound);

      int frames = 0;
      EXPECT_TRUE(testsupport::WaitUntil([&] {
        frames += live->Drain();
        return frames >= kTicks;
      }));
      EXPECT_EQ(frames, kTicks);
      EXPECT_EQ(slots.Slot(1).Status(), "");

      // In the last tick each silent destination took at most one datagram
      // (the one that starts resolution again); its other outputs were held.
      int held = 0;
      for (int k = 2; k < slots.Count(); ++k) {
        const std::string status = slots.Slot(k).Status();
        EXPECT_TRUE(status.empty() || status == kHeldStatus) << k << ": " << status;
        held += status == kHeldStatus ? 1 : 0;
      }
      EXPECT_GE(held, slots.Count() - 2 - silent);
    });
  }
}

}  // namespace
}  // namespace pallador
