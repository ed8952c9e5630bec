// The running bridge while its network changes under it, on the fake socket
// stack (tests/support/FakeIdStack.cpp, linked in place of the OS stack:
// nothing reaches a network). The pool, the seventeen slots with their ports,
// the transmit tick (UpdateAll under a mutex standing in for the
// application's lock) and the window's status refresh, made of the same core
// calls in the same order as TMainWindowModel::tmrStatusTimer.
//
// After every step:
// - no step takes longer than kStepBound (a watchdog aborts the run), no tick
//   and no locked part of a refresh longer than kLockBound, and the tick never
//   asks the resolver itself;
// - every slot status is one of the fixed texts, empty, or a short socket text.
// After a settle step (the network given back as its argument says, a
// refresh, then kSettleTicks ticks):
// - every open output whose bind address is up, whose destination resolves and
//   whose next hop is not resolving sends exactly one frame per tick from its
//   bind address to its destination, and shows an empty status;
// - every open port whose address sits on a link that is down shows
//   "Error, network down";
// - no server whose address is up is left on another interface than the one
//   that holds it now (a moved address, an adapter made again).
//
// Steps of three bytes, an opcode (its value modulo 13) and two arguments
// (missing ones at the end of the input read as zero), at most kMaxSteps:
//   0 slot bind text        slot, text     1 slot destination text  slot, text
//   2 slot Active           slot, on       3 connect (DisconnectAll, ConnectAll)
//   4 ticks                 count          5 status refresh
//   6 address link          address, down  7 interface carrier      interface, lost
//   8 interface made again  interface      9 address moved          address
//  10 next hop              destination, state (unknown, resolved, resolving, failed)
//  11 name resolver         answers        12 settle                keep down (bits)
// Texts are picked by index from kBindTexts and kDestinationTexts.

#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "fuzz/StepWatchdog.h"
#include "interfaces/UniverseTable.h"
#include "interfaces/classInterfaceArtNetServer.h"
#include "interfaces/classInterfaceInfo.h"
#include "net/IdHostLookup.h"
#include "net/IdSocketErrors.h"
#include "net/IdStack.h"
#include "net/classUDPFactory.h"
#include "platform/MainThreadQueue.h"
#include "support/FakeIdStack.h"

namespace pallador {
namespace {

using Clock = std::chrono::steady_clock;
using testsupport::TFakeNetwork;
constexpr auto kLockBound = std::chrono::milliseconds(250);
constexpr auto kNameWait = std::chrono::milliseconds(1000);
constexpr std::size_t kMaxSteps = 64;
constexpr int kSlots = 17;
constexpr int kSettleTicks = 3;

// The machine's addresses, each on one of two interfaces; then one that is not
// the machine's (its bind fails with 10049).
constexpr std::array<const char*, 3> kLocal = {"10.8.0.1", "10.8.0.2", "10.8.0.3"};
constexpr const char* kForeign = "198.51.100.1";
constexpr std::array<const char*, 2> kInterfaceNames = {"eth0", "eth1"};
const char* const kBindTexts[] = {"10.8.0.1", "10.8.0.2", "10.8.0.3", kForeign, ""};

constexpr const char* kName = "node.test";
constexpr const char* kNameAddress = "10.9.0.9";
const char* const kDestinationTexts[] = {"10.9.0.1", "10.9.0.2", "255.255.255.255",
                                         kName,      "10.9.0.3", ""};
// The destinations whose next hop a step may script (the name's address last).
const char* const kHops[] = {"10.9.0.1", "10.9.0.2", "10.9.0.3", kNameAddress};

using fuzzwatch::StartWatchdog;
using fuzzwatch::TStepTimer;

// Holds the lock for one piece of work and checks that it let go in time.
class TLockedSection {
 public:
  TLockedSection(std::mutex& Lock, const char* What) : Guard_(Lock), What_(What) {}
  ~TLockedSection() noexcept(false) {
    const auto took = Clock::now() - Start_;
    if (took > kLockBound) {
      std::fprintf(stderr, "%s held the lock for %lld ms\n", What_,
                   static_cast<long long>(
                       std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
      FUZZ_CHECK(false, "the lock is never held long enough to hold up the tick");
    }
  }
  TLockedSection(const TLockedSection&) = delete;
  TLockedSection& operator=(const TLockedSection&) = delete;

 private:
  std::lock_guard<std::mutex> Guard_;
  const char* What_;
  Clock::time_point Start_ = Clock::now();
};

// Threads that outlive an input.

int ThreadCount() {
  int count = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return count;
}

// Name lookups run on detached workers that end on their own: each input
// waits for them (at most a second), so that the next input starts alone and
// a leak check does not meet a worker still unwinding the resolver's failure.
void WaitForWorkers(int Baseline) {
  const auto end = Clock::now() + std::chrono::seconds(1);
  while (ThreadCount() > Baseline && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// The resolver.

thread_local bool tOnTick = false;
std::atomic<bool> gResolverAnswers{true};

std::string Resolve(const std::string& Host) {
  FUZZ_CHECK(!tOnTick, "the tick never waits for the resolver");
  if (Host == kName && gResolverAnswers) return kNameAddress;
  TIdStack::ThrowSocketError(kWsaHostNotFound);
}

// Statuses.

bool IsSocketErrorText(const std::string& Status) {
  static const std::string prefix = "Socket Error # ";
  return Status.size() > prefix.size() && Status.size() <= 25 && Status.rfind(prefix, 0) == 0 &&
         Status[prefix.size()] >= '0' && Status[prefix.size()] <= '9';
}

void CheckStatus(const TInterfaceInfo& Slot) {
  const std::string status = Slot.Status();
  static const char* const kFixed[] = {
      "",
      "Not connected, port closed.",
      "Error, socket not available",
      "Error, socket in use",
      "Error, network down",
      // the short forms (25 characters) of the messages the layers below produce
      "Could not bind socket. Ad",
      " is not a valid IP addres",  // after an empty address text
      "Not all bytes sent.",
      "Unknown send error.",
  };
  for (const char* text : kFixed) {
    if (status == text) return;
  }
  if (IsSocketErrorText(status)) return;
  std::fprintf(stderr, "slot status \"%s\"\n", status.c_str());
  FUZZ_CHECK(false, "a status is a fixed text, empty or a short socket text");
}

// The network as the steps left it.

struct TNetworkModel {
  std::array<int, kLocal.size()> InterfaceOf = {0, 1, 1};
  std::array<bool, kLocal.size()> AddressDown = {};
  std::array<bool, kInterfaceNames.size()> CarrierLost = {};
  std::array<unsigned, kInterfaceNames.size()> Index = {2, 3};
  unsigned NextIndex = 4;
  std::array<TIdNextHop, std::size(kHops)> Hops = {};

  bool Down(std::size_t Address) const {
    return AddressDown.at(Address) ||
           CarrierLost.at(static_cast<std::size_t>(InterfaceOf.at(Address)));
  }
  // Tells the fake stack.
  void Apply() const {
    TFakeNetwork& net = TFakeNetwork::Get();
    for (std::size_t a = 0; a < kLocal.size(); ++a) {
      const auto i = static_cast<std::size_t>(InterfaceOf.at(a));
      net.SetInterface(kLocal.at(a), kInterfaceNames.at(i), Index.at(i));
      net.SetLinkDown(kLocal.at(a), Down(a));
    }
    for (std::size_t h = 0; h < std::size(kHops); ++h) net.SetNextHop(kHops[h], Hops.at(h));
  }
  TIdNextHop HopOf(const std::string& IP) const {
    for (std::size_t h = 0; h < std::size(kHops); ++h) {
      if (IP == kHops[h]) return Hops.at(h);
    }
    return TIdNextHop::Unknown;
  }
};

int LocalIndex(const std::string& IP) {
  for (std::size_t a = 0; a < kLocal.size(); ++a) {
    if (IP == kLocal.at(a)) return static_cast<int>(a);
  }
  return -1;
}

// The core.

struct TCore {
  TCore() : Pool(std::make_unique<TUDPFactory>(nullptr)) {
    Slots = std::make_unique<TInterfacesInfo>(nullptr, Pool.get());
    Slots->Slot(0).Port = kLocal[0];
    for (int i = 1; i < kSlots; ++i) {
      Slots->Slot(i).Port = kLocal[1];
      Slots->Slot(i).Destination = kDestinationTexts[0];
    }
    Model.Apply();
  }
  ~TCore() {
    {
      const TLockedSection lock(Lock, "disconnect");
      Slots->DisconnectAll();
    }
    Pool.reset();  // as at shutdown: the pool first, then the slots
    Slots.reset();
    MainThread().ProcessQueue();
  }
  TCore(const TCore&) = delete;
  TCore& operator=(const TCore&) = delete;

  void Connect() {
    const TLockedSection lock(Lock, "connect");
    Slots->DisconnectAll();
    Slots->ConnectAll();
    // A failed name is asked again at once rather than after seconds: the
    // retries follow the steps, not the clock.
    for (int i = 0; i < kSlots; ++i) {
      if (auto* output = OutputOf(i)) output->Endpoint->NameRetryInterval = {};
    }
  }

  void Tick() {
    const TLockedSection lock(Lock, "tick");
    tOnTick = true;
    Slots->UpdateAll();
    tOnTick = false;
  }

  // The window's status refresh, step by step. Now is the time the retries of
  // ports waiting for their network are judged by.
  void Refresh(Clock::time_point Now) {
    const TIdInterfaceList interfaces = TUDPFactory::InterfacesNow();
    std::vector<TIdUDPServer*> moved;
    {
      const TLockedSection lock(Lock, "the servers off their interface");
      moved = Pool->ServersOffTheirInterface(interfaces);
    }
    if (!moved.empty()) TUDPFactory::StopListeners(moved);
    {
      const TLockedSection lock(Lock, "rebuild and retries");
      Pool->Rebuild(moved, interfaces);
      Slots->RetryPortsWaitingForNetwork(Now);
      Slots->CheckNetworkOfOpenPorts(interfaces);
      for (int i = 0; i < Slots->Count(); ++i) CheckStatus(Slots->Slot(i));
    }
  }

  TInterfaceArtNetServer* OutputOf(int Slot) const {
    return dynamic_cast<TInterfaceArtNetServer*>(Slots->Slot(Slot).InterfaceObject.get());
  }

  // Where an open output's frames must go now, or empty when the network as
  // modelled gives no promise for it.
  std::string ExpectedDestination(int Slot) const {
    const TInterfaceArtNetServer* output = OutputOf(Slot);
    if (output == nullptr || output->PortState != 1) return {};
    const int address = LocalIndex(output->BindIP);
    if (address < 0 || Model.Down(static_cast<std::size_t>(address))) return {};
    std::string to = output->Endpoint->DestinationIP;
    if (to == kName) {
      if (!gResolverAnswers) return {};
      to = kNameAddress;
    } else if (std::find(std::begin(kDestinationTexts), std::end(kDestinationTexts), to) ==
                   std::end(kDestinationTexts) ||
               to.empty()) {
      return {};
    }
    if (Model.HopOf(to) == TIdNextHop::Resolving) return {};
    return to;
  }

  // Frames of Universe sent from From to To since the datagram At.
  static int FramesSince(std::size_t At, const std::string& From, const std::string& To,
                         std::int32_t Universe) {
    const std::vector<testsupport::TFakeDatagram> sent = TFakeNetwork::Get().Sent();
    int count = 0;
    for (std::size_t i = At; i < sent.size(); ++i) {
      const testsupport::TFakeDatagram& d = sent[i];
      if (d.FromIP != From || d.ToIP != To || d.ToPort != kArtNetPort || d.Bytes.size() < 18) {
        continue;
      }
      if (d.Bytes[14] + 256 * d.Bytes[15] == Universe) ++count;
    }
    return count;
  }

  void Settle(std::uint8_t KeepDown) {
    const unsigned keep = KeepDown;  // shifted as unsigned: no promotion to int
    for (std::size_t a = 0; a < kLocal.size(); ++a) {
      if ((keep >> a & 1U) == 0) Model.AddressDown.at(a) = false;
    }
    for (std::size_t i = 0; i < kInterfaceNames.size(); ++i) {
      if ((keep >> (3 + i) & 1U) == 0) Model.CarrierLost.at(i) = false;
    }
    if ((KeepDown & 0x20U) == 0) gResolverAnswers = true;
    Model.Apply();
    // As if the refresh came after the retry interval of the ports waiting.
    Refresh(Clock::now() + std::chrono::seconds(2));
    {
      // One refresh puts every server back on the interface that holds its address.
      const TIdInterfaceList interfaces = TUDPFactory::InterfacesNow();
      const TLockedSection lock(Lock, "the servers off their interface");
      FUZZ_CHECK(Pool->ServersOffTheirInterface(interfaces).empty(),
                 "after a refresh no server is left on an interface it has left");
    }

    std::vector<std::string> expected(kSlots);
    bool names = false;
    for (int i = 1; i < kSlots; ++i) {
      expected[static_cast<std::size_t>(i)] = ExpectedDestination(i);
      // An expected destination implies an open output.
      const TInterfaceArtNetServer* output = OutputOf(i);
      names = names || (output != nullptr && !expected[static_cast<std::size_t>(i)].empty() &&
                        output->Endpoint->DestinationIP == kName);
    }
    if (names) {
      // A name's answer comes from a worker: tick until every output to it sends.
      const auto end = Clock::now() + kNameWait;
      for (bool all = false; !all && Clock::now() < end;) {
        const std::size_t at = TFakeNetwork::Get().Sent().size();
        Tick();
        all = true;
        for (int i = 1; i < kSlots; ++i) {
          const std::string& to = expected[static_cast<std::size_t>(i)];
          const TInterfaceArtNetServer* output = OutputOf(i);
          if (output != nullptr && to == kNameAddress &&
              FramesSince(at, output->BindIP, to, output->UniverseArtNet) == 0) {
            all = false;
          }
        }
        if (!all) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    for (int tick = 0; tick < kSettleTicks; ++tick) {
      const std::size_t at = TFakeNetwork::Get().Sent().size();
      Tick();
      MainThread().ProcessQueue();
      for (int i = 1; i < kSlots; ++i) {
        const std::string& to = expected[static_cast<std::size_t>(i)];
        const TInterfaceArtNetServer* open = OutputOf(i);
        if (to.empty() || open == nullptr) continue;
        const TInterfaceArtNetServer& output = *open;
        const int frames = FramesSince(at, output.BindIP, to, output.UniverseArtNet);
        if (frames != 1) {
          std::fprintf(stderr, "slot %d (%s to %s) sent %d frames on a tick; status \"%s\"\n", i,
                       output.BindIP.c_str(), to.c_str(), frames, Slots->Slot(i).Status().c_str());
          FUZZ_CHECK(false, "a reachable destination gets one frame per tick");
        }
      }
    }
    const TLockedSection lock(Lock, "reading the statuses");
    for (int i = 0; i < kSlots; ++i) {
      const TInterfaceInfo& slot = Slots->Slot(i);
      const std::string status = slot.Status();
      if (i > 0 && !expected[static_cast<std::size_t>(i)].empty() && !status.empty()) {
        std::fprintf(stderr, "slot %d sends but shows \"%s\"\n", i, status.c_str());
        FUZZ_CHECK(false, "an output that reaches its destination shows an empty status");
      }
      const TInterfaceBase* port = slot.InterfaceObject.get();
      if (port == nullptr || port->PortState == 0) continue;
      const int address = LocalIndex(port->BindIP);
      if (address >= 0 && Model.Down(static_cast<std::size_t>(address)) &&
          status != "Error, network down") {
        std::fprintf(stderr, "slot %d on %s, whose link is down, shows \"%s\"\n", i,
                     port->BindIP.c_str(), status.c_str());
        FUZZ_CHECK(false, "an open port on a link that is down says so");
      }
    }
  }

  std::mutex Lock;  // the application's lock
  TNetworkModel Model;
  std::unique_ptr<TUDPFactory> Pool;
  std::unique_ptr<TInterfacesInfo> Slots;
};

void Step(TCore& Core, std::uint8_t Op, const std::uint8_t* Arg) {
  TInterfaceInfo& slot = Core.Slots->Slot(Arg[0] % kSlots);
  TNetworkModel& model = Core.Model;
  const std::size_t address = Arg[0] % kLocal.size();
  const std::size_t interface = Arg[0] % kInterfaceNames.size();
  const TStepTimer timer(Op);
  switch (Op) {
    case 0:
      slot.Port = kBindTexts[Arg[1] % std::size(kBindTexts)];
      break;
    case 1:
      slot.Destination = kDestinationTexts[Arg[1] % std::size(kDestinationTexts)];
      break;
    case 2:
      slot.Active = (Arg[1] & 1U) != 0;
      break;
    case 3:
      Core.Connect();
      break;
    case 4:
      for (int i = 0; i <= Arg[0] % 3; ++i) Core.Tick();
      break;
    case 5:
      Core.Refresh(Clock::now());
      break;
    case 6:
      model.AddressDown.at(address) = (Arg[1] & 1U) != 0;
      break;
    case 7:
      model.CarrierLost.at(interface) = (Arg[1] & 1U) != 0;
      break;
    case 8:  // the adapter plugged in again: its name stays, its index is new
      model.Index.at(interface) = model.NextIndex++;
      break;
    case 9:
      model.InterfaceOf.at(address) = 1 - model.InterfaceOf.at(address);
      break;
    case 10:
      model.Hops.at(Arg[0] % std::size(kHops)) = static_cast<TIdNextHop>(Arg[1] % 4);
      break;
    case 11:
      gResolverAnswers = (Arg[0] & 1U) != 0;
      break;
    case 12:
      Core.Settle(Arg[0]);
      break;
    default:
      break;
  }
  model.Apply();
  MainThread().ProcessQueue();
  const TLockedSection lock(Core.Lock, "reading the statuses");
  for (int i = 0; i < kSlots; ++i) CheckStatus(Core.Slots->Slot(i));
}

}  // namespace
}  // namespace pallador

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  using namespace pallador;
  static const int threads = [] {
    StartWatchdog();
    SetHostResolver(Resolve);
    return ThreadCount();
  }();
  TFakeNetwork::Get().Reset();
  TFakeNetwork::Get().FailBind(kForeign, kWsaAddressNotAvailable);
  gResolverAnswers = true;
  UniverseTable().Clear();
  {
    TCore core;
    std::size_t at = 0;
    for (std::size_t steps = 0; at < Size && steps < kMaxSteps; ++steps) {
      std::uint8_t step[3] = {};
      std::copy_n(Data + at, std::min<std::size_t>(3, Size - at), step);
      at += 3;
      Step(core, static_cast<std::uint8_t>(step[0] % 13), step + 1);
    }
  }
  WaitForWorkers(threads);
  return 0;
}
