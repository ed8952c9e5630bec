#pragma once

// The pool and the seventeen slots over the fake socket stack, whose script,
// records and queued datagrams start empty in every test.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "interfaces/UniverseTable.h"
#include "interfaces/classInterfaceInfo.h"
#include "net/classUDPFactory.h"
#include "support/FakeIdStack.h"

namespace pallador::testsupport {

class FakeStackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Net().Reset();
    UniverseTable().Clear();
    Pool = std::make_unique<TUDPFactory>(nullptr);
    Slots = std::make_unique<TInterfacesInfo>(nullptr, Pool.get());
  }

  void TearDown() override {
    Slots.reset();
    Pool.reset();
    // A socket left open would belong to no server: a leak of one per attempt.
    EXPECT_EQ(Net().OpenSockets(), 0);
    UniverseTable().Clear();
  }

  static TFakeNetwork& Net() { return TFakeNetwork::Get(); }

  // Slot Index (1 to 16) as an active output from BindIP.
  void UseOutput(int Index, const std::string& BindIP, const std::string& Destination) {
    TInterfaceInfo& slot = Slots->Slot(Index);
    slot.Port = BindIP;
    slot.Destination = Destination;
    slot.Active = true;
  }

  std::string Status(int Index) const { return Slots->Slot(Index).Status(); }
  TInterfaceBase* PortOf(int Index) const { return Slots->Slot(Index).InterfaceObject.get(); }

  std::unique_ptr<TUDPFactory> Pool;
  std::unique_ptr<TInterfacesInfo> Slots;
};

}  // namespace pallador::testsupport
