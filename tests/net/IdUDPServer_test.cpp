#include "net/IdUDPServer.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/IdException.h"
#include "platform/MainThreadQueue.h"
#include "platform/NextTick.h"
#include "platform/TickDue.h"
#include "support/MainThreadPump.h"
#include "support/Wait.h"
#include "support/Wine.h"

namespace pallador {
namespace {

// A payload "<Letter><Index>". Built by appending: GCC 12 at -O2 warns falsely
// (-Wrestrict) about "literal" + std::string.
template <class TIndex>
std::string Numbered(char Letter, TIndex Index) {
  std::string text(1, Letter);
  text += std::to_string(Index);
  return text;
}

using testsupport::PumpUntil;

// net_test owns 127.0.2.0/24.
constexpr const char* kServerIP = "127.0.2.1";
constexpr const char* kSenderIP = "127.0.2.2";
constexpr int kPort = 6454;

std::span<const std::uint8_t> Bytes(const std::string& Text) {
  return {reinterpret_cast<const std::uint8_t*>(Text.data()), Text.size()};
}

struct TReceived {
  std::string Payload;
  std::string RemoteIP;
  int RemotePort = 0;
  TIdSocketHandle* Binding = nullptr;
  TIdUDPServer* Sender = nullptr;
  bool OnMainThread = false;
};

// A server bound to one address whose handler records every datagram.
class TRecordingServer {
 public:
  explicit TRecordingServer(const std::string& IP, int Port = kPort, int BufferSize = 8480) {
    Server.BufferSize = BufferSize;
    TIdSocketHandle& binding = Server.Bindings.AddBinding();
    binding.IP = IP;
    binding.Port = Port;
    Server.OnUDPRead = [this](TIdUDPServer& Sender, std::span<const std::uint8_t> AData,
                              TIdSocketHandle& ABinding) {
      Received.push_back({std::string(AData.begin(), AData.end()), ABinding.RemoteIP,
                          ABinding.RemotePort, &ABinding, &Sender,
                          TMainThreadQueue::IsMainThread()});
    };
  }
  bool WaitForCount(std::size_t Count) {
    return PumpUntil([&] { return Received.size() >= Count; });
  }

  TIdUDPServer Server;
  std::vector<TReceived> Received;
};

// Sends from its own bound socket, on a port the platform chooses.
class TSender {
 public:
  TSender() {
    Server.Bindings.AddBinding().IP = kSenderIP;
    Server.SetActive(true);
  }
  void Send(const std::string& Payload, const std::string& To = kServerIP, int Port = kPort) {
    Server.SendDatagram(To, Port, Bytes(Payload));
  }
  int Port() { return Server.GetActiveBinding().Port; }

  TIdUDPServer Server;
};

class UDPServerTest : public ::testing::Test {
 protected:
  // Nothing a test handed to the main thread, and no clock it published, is
  // left for the next one.
  void TearDown() override {
    TNextTick::Clear();
    MainThread().SetWakeHook({});
    EXPECT_EQ(MainThread().ProcessQueue(), 0U);
  }
};

// Counts the hand-offs to the main thread: the wake hook runs on the listener
// after each call it queued, so a count that rose means a batch is waiting
// that only the test's pumping can release.
class THandOffCounter {
 public:
  THandOffCounter() {
    MainThread().SetWakeHook([this] {
      if (InHandler) ++WhileInHandler;
      ++Count;
    });
  }
  ~THandOffCounter() { MainThread().SetWakeHook({}); }
  THandOffCounter(const THandOffCounter&) = delete;
  THandOffCounter& operator=(const THandOffCounter&) = delete;

  bool WaitFor(int Expected) {
    return testsupport::WaitUntil([&] { return Count >= Expected; });
  }

  std::atomic<int> Count{0};
  std::atomic<bool> InHandler{false};  // set by a test's handler while it runs
  std::atomic<int> WhileInHandler{0};  // hand-offs queued while a handler ran
};

TEST_F(UDPServerTest, DeliversOnTheMainThreadWithTheSendersAddress) {
  if (testsupport::UnderWine()) GTEST_SKIP() << testsupport::kWineSendsFromTheInterface;
  TRecordingServer receiver(kServerIP);
  receiver.Server.SetActive(true);
  TSender sender;
  sender.Send("hello");

  ASSERT_TRUE(receiver.WaitForCount(1));
  const TReceived& got = receiver.Received[0];
  EXPECT_EQ(got.Payload, "hello");
  EXPECT_TRUE(got.OnMainThread);
  EXPECT_EQ(got.Sender, &receiver.Server);
  EXPECT_EQ(got.Binding, &receiver.Server.Bindings.Items(0));
  EXPECT_EQ(got.RemoteIP, kSenderIP);
  EXPECT_EQ(got.RemotePort, sender.Port());
  EXPECT_EQ(receiver.Server.ActiveBinding, got.Binding);
}

TEST_F(UDPServerTest, ThreadedEventDeliversOnTheListenerThread) {
  TRecordingServer receiver(kServerIP);
  std::atomic<int> count{0};
  std::atomic<bool> onMain{true};
  receiver.Server.ThreadedEvent = true;
  receiver.Server.OnUDPRead = [&](TIdUDPServer&, std::span<const std::uint8_t>, TIdSocketHandle&) {
    onMain = TMainThreadQueue::IsMainThread();
    ++count;
  };
  receiver.Server.SetActive(true);
  TSender sender;
  sender.Send("threaded");

  ASSERT_TRUE(testsupport::WaitUntil([&] { return count != 0; }));
  ASSERT_EQ(count, 1);
  EXPECT_FALSE(onMain);
}

// A datagram longer than BufferSize is dropped whole; the marker sent after it
// proves the listener went on without delivering any part of it.
TEST_F(UDPServerTest, DeliversUpToBufferSizeWholeAndDropsLongerDatagrams) {
  constexpr int kBuffer = 64;
  TRecordingServer receiver(kServerIP, kPort, kBuffer);
  receiver.Server.SetActive(true);
  TSender sender;
  const std::string exact(kBuffer, 'e');
  sender.Send(exact);
  sender.Send(std::string(kBuffer + 1, 'o'));
  sender.Send("");
  sender.Send("marker");

  ASSERT_TRUE(receiver.WaitForCount(3));
  ASSERT_EQ(receiver.Received.size(), 3U);
  EXPECT_EQ(receiver.Received[0].Payload, exact);
  EXPECT_EQ(receiver.Received[1].Payload, "");
  EXPECT_EQ(receiver.Received[2].Payload, "marker");
}

TEST_F(UDPServerTest, RaisingHandlerLosesOnlyItsDatagram) {
  TRecordingServer receiver(kServerIP);
  std::vector<std::string> handled;
  receiver.Server.OnUDPRead = [&](TIdUDPServer&, std::span<const std::uint8_t> AData,
                                  TIdSocketHandle&) {
    handled.emplace_back(AData.begin(), AData.end());
    if (handled.size() == 1) throw std::runtime_error("handler failed");
    if (handled.size() == 2) throw EIdSocketError(10054);
  };
  receiver.Server.SetActive(true);
  TSender sender;
  for (const char* payload : {"first", "second", "third"}) sender.Send(payload);

  ASSERT_TRUE(PumpUntil([&] { return handled.size() == 3; }));
  EXPECT_EQ(handled, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_TRUE(receiver.Server.Active());
}

// The listener is blocked handing a datagram to the main thread when the main
// thread shuts the server down: the delivery runs during the join, and nothing
// is delivered afterwards.
TEST_F(UDPServerTest, ShutDownRunsTheWaitingDeliveryAndNoneAfter) {
  TRecordingServer receiver(kServerIP);
  THandOffCounter handOffs;
  receiver.Server.SetActive(true);
  TSender sender;
  sender.Send("waiting");

  ASSERT_TRUE(handOffs.WaitFor(1));
  ASSERT_TRUE(receiver.Received.empty());

  receiver.Server.SetActive(false);
  ASSERT_EQ(receiver.Received.size(), 1U);
  EXPECT_EQ(receiver.Received[0].Payload, "waiting");
  EXPECT_FALSE(receiver.Server.Active());
  EXPECT_EQ(receiver.Server.ReceiverThread, nullptr);
  EXPECT_EQ(receiver.Server.ActiveBinding, nullptr);
  EXPECT_EQ(MainThread().ProcessQueue(), 0U);
  EXPECT_EQ(receiver.Received.size(), 1U);
}

// Datagrams that wait in the socket while a handler runs are read by the next
// wait and handed over together: each handler runs on the main thread in
// arrival order, one at a time, with its own buffer; the listener reads nothing
// while a handler runs.
TEST_F(UDPServerTest, DatagramsOfOneWaitAreHandedOverAsOneBatch) {
  constexpr int kWaiting = 20;
  THandOffCounter handOffs;
  TRecordingServer receiver(kServerIP);
  TSender sender;
  struct TCall {
    std::string Payload;
    std::span<const std::uint8_t> Data;
    bool OnMainThread;
    int HandOff;  // which hand-off it came in (the hook's count while it runs)
  };
  std::vector<TCall> calls;
  int overlapping = 0;
  int overwritten = 0;
  receiver.Server.OnUDPRead = [&](TIdUDPServer&, std::span<const std::uint8_t> AData,
                                  TIdSocketHandle&) {
    if (handOffs.InHandler.exchange(true)) ++overlapping;
    // The earlier datagrams of this batch still hold their bytes.
    for (const TCall& earlier : calls) {
      if (earlier.HandOff == handOffs.Count &&
          std::string(earlier.Data.begin(), earlier.Data.end()) != earlier.Payload)
        ++overwritten;
    }
    calls.push_back({std::string(AData.begin(), AData.end()), AData,
                     TMainThreadQueue::IsMainThread(), handOffs.Count});
    if (calls.size() == 1) {
      // The listener reads nothing while this runs: these wait in the socket.
      for (int i = 0; i < kWaiting; ++i) sender.Send(Numbered('b', i));
    }
    handOffs.InHandler = false;
  };
  receiver.Server.SetActive(true);
  sender.Send("a");

  ASSERT_TRUE(PumpUntil([&] { return calls.size() == kWaiting + 1; }));
  std::vector<std::string> payloads;
  std::map<int, std::set<const std::uint8_t*>> buffers;  // per hand-off
  for (const TCall& call : calls) {
    payloads.push_back(call.Payload);
    EXPECT_TRUE(call.OnMainThread) << call.Payload;
    buffers[call.HandOff].insert(call.Data.data());
  }
  std::size_t distinct = 0;
  for (const auto& [handOff, pointers] : buffers) distinct += pointers.size();
  std::vector<std::string> expected{"a"};
  for (int i = 0; i < kWaiting; ++i) expected.push_back(Numbered('b', i));
  EXPECT_EQ(payloads, expected);
  EXPECT_EQ(overlapping, 0);
  EXPECT_EQ(overwritten, 0);
  EXPECT_EQ(distinct, calls.size());  // within a batch, each datagram its own buffer
  EXPECT_EQ(handOffs.WhileInHandler, 0);
  // Twenty waiting datagrams take one hand-off (two, should the kernel let
  // the wait see only part of them), never one each.
  EXPECT_LE(handOffs.Count, 3);
}

// What a full console (16 universes at 44 Hz) sends in one period of the
// transmit clock, 53 datagrams, is one hand-off when it waits in the socket:
// one wake-up of the main thread per tick, not two.
TEST_F(UDPServerTest, APeriodOfAFullConsoleWaitingIsOneHandOff) {
  constexpr int kWaiting = 53;
  THandOffCounter handOffs;
  TRecordingServer receiver(kServerIP);
  TSender sender;
  const auto record = receiver.Server.OnUDPRead;
  receiver.Server.OnUDPRead = [&](TIdUDPServer& Sender, std::span<const std::uint8_t> AData,
                                  TIdSocketHandle& ABinding) {
    // The listener reads nothing while the first handler runs: these wait.
    if (receiver.Received.empty()) {
      for (int i = 0; i < kWaiting; ++i) sender.Send(Numbered('b', i));
    }
    record(Sender, AData, ABinding);
  };
  receiver.Server.SetActive(true);
  sender.Send("a");
  ASSERT_TRUE(receiver.WaitForCount(kWaiting + 1));
  EXPECT_EQ(receiver.Received.back().Payload, "b" + std::to_string(kWaiting - 1));
  EXPECT_EQ(handOffs.Count, 2);  // "a", then the waiting ones together
}

// A console spreads its universes over its frame, so they come one at a time.
// While they keep coming the listener gathers them for a few milliseconds and
// hands them over together, in order, instead of waking the main thread (and
// itself) for every one. How long a sleep lasts is GatherDelay's
// (GatherPlan_test); this shows the wiring. The console sends until the
// listener has handed over a batch of several datagrams right after a
// gathering sleep: a loaded machine that stalls the console only makes it send
// for longer, while a listener that never sleeps, or that wakes for each
// datagram after its sleep, never gets there.
TEST_F(UDPServerTest, ASteadyStreamIsHandedOverInBatchesInOrder) {
  constexpr int kMostDatagrams = 5000;
  // What the hook and the handler record outlives the server, whose shutdown
  // may still run both.
  // The listener's sleeps before each hand-off, read on its own thread after
  // it posted the batch and before its next wait: exact for that batch.
  std::mutex lock;
  std::vector<int> sleepsBefore;
  // Each batch fills its buffers from the first: a datagram in the first
  // buffer begins a batch. Batches run one after another, in the order of
  // their hand-offs.
  const std::uint8_t* firstBuffer = nullptr;
  std::vector<std::size_t> batchSizes;
  TRecordingServer receiver(kServerIP);
  MainThread().SetWakeHook([&] {
    const std::lock_guard guard(lock);
    if (const auto* listener = receiver.Server.ReceiverThread.get())
      sleepsBefore.push_back(listener->GatherSleeps.load());
  });
  const auto record = receiver.Server.OnUDPRead;
  receiver.Server.OnUDPRead = [&](TIdUDPServer& Sender, std::span<const std::uint8_t> AData,
                                  TIdSocketHandle& ABinding) {
    if (firstBuffer == nullptr) firstBuffer = AData.data();
    if (AData.data() == firstBuffer) batchSizes.push_back(0);
    ++batchSizes.back();
    record(Sender, AData, ABinding);
  };
  const auto gatheredABatch = [&] {
    const std::lock_guard guard(lock);
    for (std::size_t i = 1; i < batchSizes.size() && i < sleepsBefore.size(); ++i) {
      if (sleepsBefore[i] > sleepsBefore[i - 1] && batchSizes[i] > 1) return true;
    }
    return false;
  };
  receiver.Server.SetActive(true);

  TSender sender;
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::thread console([&] {
    while (!stop && sent < kMostDatagrams) {
      sender.Send(Numbered('d', sent.load()));
      ++sent;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const bool gathered = PumpUntil(gatheredABatch, std::chrono::seconds(30));
  stop = true;
  console.join();
  ASSERT_TRUE(receiver.WaitForCount(static_cast<std::size_t>(sent.load())));
  EXPECT_TRUE(gathered) << batchSizes.size() << " hand-offs of " << sent << " datagrams, "
                        << receiver.Server.ReceiverThread->GatherSleeps << " gathering sleeps";
  ASSERT_EQ(receiver.Received.size(), static_cast<std::size_t>(sent.load()));
  for (std::size_t i = 0; i < receiver.Received.size(); ++i) {
    EXPECT_EQ(receiver.Received[i].Payload, Numbered('d', i));
  }
}

// With the transmit clock running, what a gathering sleep collects is due for
// the clock's next tick until its handlers have run, so that the tick can wait
// for a hand-over that runs late: all of it, also the part beyond the first
// full batch. Once the server stops nothing stays due. When the sleeps end is
// GatherDelay's (GatherPlan_test); this shows the wiring.
TEST_F(UDPServerTest, WhatASleepGathersForTheClocksTickIsDueForItUntilHandled) {
  using std::chrono::milliseconds;
  constexpr int kStream = 5;  // paced: the rate that the sleep is measured on
  constexpr int kBurst = TIdUDPListenerThread::kBatchSize + 8;
  TRecordingServer receiver(kServerIP);
  // Far ahead: the sleep is bounded by the stream's rate, and due for this tick.
  const TNextTick::TTime tick = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  TNextTick::Publish(tick, milliseconds(60'000));
  std::vector<int> due;  // per datagram, what was due for the tick while it was handled
  const auto record = receiver.Server.OnUDPRead;
  receiver.Server.OnUDPRead = [&](TIdUDPServer& Sender, std::span<const std::uint8_t> AData,
                                  TIdSocketHandle& ABinding) {
    due.push_back(TTickDue::Outstanding(tick));
    record(Sender, AData, ABinding);
  };
  receiver.Server.SetActive(true);
  TSender sender;
  for (int i = 0; i < kStream; ++i) {
    sender.Send(Numbered('s', i));
    std::this_thread::sleep_for(milliseconds(4));
  }
  // The sleep lasts as long as two batches take at the rate seen (some
  // 200 ms); the burst lands in the socket meanwhile, read after it. With the
  // clock gone no later sleep is due for a tick: what is due then is this
  // sleep's alone.
  ASSERT_TRUE(PumpUntil([&] { return receiver.Server.ReceiverThread->GatherSleeps > 0; }));
  TNextTick::Clear();
  for (int i = 0; i < kBurst; ++i) sender.Send(Numbered('b', i));
  ASSERT_TRUE(receiver.WaitForCount(kStream + kBurst));
  ASSERT_EQ(receiver.Received.size(), due.size());
  for (std::size_t i = kStream; i < due.size(); ++i) {
    EXPECT_EQ(receiver.Received[i].Payload, "b" + std::to_string(i - kStream));
    EXPECT_GE(due[i], 1) << receiver.Received[i].Payload;
  }
  receiver.Server.SetActive(false);
  EXPECT_EQ(TTickDue::Outstanding(tick), 0);
}

// A flood that begins after a quiet spell must not meet a sleep: the socket's
// buffer would overflow while the listener slept on a rate it had not seen.
// One datagram is no rate; the burst behind it is read as it comes.
TEST_F(UDPServerTest, AFloodAfterAQuietSpellMeetsNoGatheringSleep) {
  constexpr int kBurst = 200;
  THandOffCounter handOffs;
  TRecordingServer receiver(kServerIP);
  receiver.Server.SetActive(true);
  TSender sender;
  sender.Send("first");
  ASSERT_TRUE(handOffs.WaitFor(1));
  const auto sleeps = [&] { return receiver.Server.ReceiverThread->GatherSleeps.load(); };
  EXPECT_FALSE(
      testsupport::WaitUntil([&] { return sleeps() > 0; }, std::chrono::milliseconds(100)));
  for (int i = 0; i < kBurst; ++i) sender.Send(Numbered('f', i));
  ASSERT_TRUE(receiver.WaitForCount(kBurst + 1));
  EXPECT_EQ(receiver.Received.back().Payload, "f" + std::to_string(kBurst - 1));
}

// The main thread shuts the server down while a batch waits for it: the join
// runs every handler of the batch, in order, and none runs afterwards.
TEST_F(UDPServerTest, ShutDownRunsAWaitingBatchWholeAndNoneAfter) {
  THandOffCounter handOffs;
  TRecordingServer receiver(kServerIP);
  receiver.Server.SetActive(true);
  TSender sender;
  sender.Send("a");
  ASSERT_TRUE(handOffs.WaitFor(1));
  std::vector<std::string> expected{"a"};
  for (int i = 0; i < 10; ++i) {
    expected.push_back(Numbered('b', i));
    sender.Send(expected.back());
  }
  EXPECT_EQ(MainThread().ProcessQueue(), 1U);  // "a"; the listener reads the rest
  ASSERT_TRUE(handOffs.WaitFor(2));
  ASSERT_EQ(receiver.Received.size(), 1U);

  receiver.Server.SetActive(false);
  std::vector<std::string> payloads;
  for (const TReceived& got : receiver.Received) payloads.push_back(got.Payload);
  EXPECT_EQ(payloads, expected);
  EXPECT_EQ(receiver.Server.ReceiverThread, nullptr);
  sender.Send("late");
  EXPECT_EQ(MainThread().ProcessQueue(), 0U);
  EXPECT_EQ(receiver.Received.size(), expected.size());
}

TEST_F(UDPServerTest, ActiveTogglesOnlyOnChange) {
  TRecordingServer receiver(kServerIP);
  receiver.Server.SetActive(false);
  EXPECT_FALSE(receiver.Server.Active());

  receiver.Server.SetActive(true);
  TIdUDPListenerThread* listener = receiver.Server.ReceiverThread.get();
  const TIdStackSocketHandle socket = receiver.Server.Bindings.Items(0).SocketId;
  receiver.Server.SetActive(true);
  EXPECT_EQ(receiver.Server.ReceiverThread.get(), listener);
  EXPECT_EQ(receiver.Server.Bindings.Items(0).SocketId, socket);

  // Deactivated and activated again, it binds the same address anew.
  receiver.Server.SetActive(false);
  EXPECT_FALSE(receiver.Server.Bindings.Items(0).SocketOpen);
  receiver.Server.SetActive(true);
  EXPECT_TRUE(receiver.Server.Active());
  TSender sender;
  sender.Send("again");
  ASSERT_TRUE(receiver.WaitForCount(1));
}

TEST_F(UDPServerTest, BindWritesBackTheAddressAndPortItGot) {
  struct TCase {
    std::string IP;
    int Port;
    std::string ExpectedIP;
  };
  const TCase cases[] = {
      {"127.000.002.003", kPort, "127.0.2.3"},
      {"127.0.2.4", 0, "127.0.2.4"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.IP);
    TIdUDPServer server;
    TIdSocketHandle& binding = server.Bindings.AddBinding();
    binding.IP = c.IP;
    binding.Port = c.Port;
    server.SetActive(true);
    EXPECT_EQ(binding.IP, c.ExpectedIP);
    if (c.Port == 0) {
      EXPECT_GT(binding.Port, 0);
    } else {
      EXPECT_EQ(binding.Port, c.Port);
    }
  }
}

TEST_F(UDPServerTest, ActivationWithoutBindingsBindsTheAnyAddress) {
  TIdUDPServer server;
  server.SetDefaultPort(0);
  server.SetActive(true);
  ASSERT_EQ(server.Bindings.Count(), 1);
  EXPECT_EQ(server.Bindings.Items(0).IP, "0.0.0.0");
  EXPECT_GT(server.Bindings.Items(0).Port, 0);
  EXPECT_EQ(server.ActiveBinding, &server.Bindings.Items(0));
}

TEST_F(UDPServerTest, BindFailuresRaiseTheirMessagesAndLeaveTheServerInactive) {
  if (testsupport::UnderWine()) GTEST_SKIP() << testsupport::kWineBindsAnyAddress;
  TRecordingServer holder(kServerIP);
  holder.Server.SetActive(true);

  struct TCase {
    std::string IP;
    std::string Message;
  };
  const TCase cases[] = {
      {kServerIP, "Could not bind socket. Address and port are already in use."},
      {"198.51.100.1", "Socket Error # 10049\r\nCannot assign requested address."},
      {"abc", "abc is not a valid IP address."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.IP);
    TIdUDPServer server;
    server.Bindings.AddBinding().IP = c.IP;
    server.SetDefaultPort(kPort);
    server.Bindings.Items(0).Port = kPort;
    try {
      server.SetActive(true);
      ADD_FAILURE() << "activation succeeded";
    } catch (const EIdException& error) {
      EXPECT_EQ(error.what(), c.Message);
    }
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(server.ReceiverThread, nullptr);
  }
}

TEST_F(UDPServerTest, ClientPortRangeRules) {
  // A socket holding one port gives a range whose only port is taken.
  TIdUDPServer holder;
  holder.Bindings.AddBinding().IP = "127.0.2.5";
  holder.SetActive(true);
  const int taken = holder.Bindings.Items(0).Port;

  struct TCase {
    int Min;
    int Max;
    std::string Message;  // empty: binds to Max - 1 (Max is taken)
  };
  const TCase cases[] = {
      {taken + 1, taken,
       "Invalid Port Range (" + std::to_string(taken + 1) + " - " + std::to_string(taken) + ")"},
      {taken, taken,
       "Can not bind in port range (" + std::to_string(taken) + " - " + std::to_string(taken) +
           ")"},
      {taken - 1, taken, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Message);
    TIdUDPServer server;
    TIdSocketHandle& binding = server.Bindings.AddBinding();
    binding.IP = "127.0.2.5";
    binding.ClientPortMin = c.Min;
    binding.ClientPortMax = c.Max;
    if (c.Message.empty()) {
      server.SetActive(true);
      EXPECT_EQ(binding.Port, c.Max - 1);
    } else {
      try {
        server.SetActive(true);
        ADD_FAILURE() << "activation succeeded";
      } catch (const EIdSocketHandleError& error) {
        EXPECT_EQ(error.what(), c.Message);
      }
      EXPECT_EQ(binding.Port, 0);
    }
  }
}

TEST_F(UDPServerTest, DatagramTooLargeToSendRaisesPackageSizeTooBig) {
  TSender sender;
  try {
    sender.Server.SendDatagram(kServerIP, kPort, Bytes(std::string(70000, 'x')));
    ADD_FAILURE() << "sent";
  } catch (const EIdPackageSizeTooBig& error) {
    EXPECT_STREQ(error.what(), "Package Size Too Big.");
  }
}

TEST_F(UDPServerTest, SendDatagramActivatesAnInactiveServerAndResolvesLocalhost) {
  TRecordingServer receiver("127.0.0.1", 0);
  receiver.Server.SetActive(true);
  const int port = receiver.Server.Bindings.Items(0).Port;
  TIdUDPServer sender;
  sender.Bindings.AddBinding().IP = "127.0.0.1";
  ASSERT_FALSE(sender.Active());
  sender.SendDatagram("LocalHost", port, Bytes("resolved"));
  EXPECT_TRUE(sender.Active());
  ASSERT_TRUE(receiver.WaitForCount(1));
  EXPECT_EQ(receiver.Received[0].Payload, "resolved");
}

// Broadcast permission is given only for a broadcast send. The loopback
// broadcast address keeps the traffic on this machine.
TEST_F(UDPServerTest, BroadcastPermissionOnlyForTheBroadcastSend) {
  constexpr const char* kLoopbackBroadcast = "127.255.255.255";
  TIdUDPServer peer;  // holds the destination port, so nothing else listens on it
  peer.Bindings.AddBinding().IP = kSenderIP;
  peer.SetActive(true);
  const int port = peer.Bindings.Items(0).Port;
  TIdUDPServer server;
  server.Bindings.AddBinding().IP = kServerIP;
  server.Bindings.Items(0).Port = 0;

  const auto sendFails = [&](int Code) {
    try {
      server.SendDatagram(kLoopbackBroadcast, port, Bytes("b"));
    } catch (const EIdSocketError& error) {
      return error.SocketErrorCode == Code &&
             std::string(error.what()) == "Socket Error # 10013\r\nAccess denied.";
    }
    return false;
  };

  server.BroadcastDatagram(Bytes("b"), port, kLoopbackBroadcast);
  EXPECT_TRUE(sendFails(10013));

  // A failed broadcast takes the permission back as well.
  EXPECT_THROW(server.BroadcastDatagram(Bytes(std::string(70000, 'x')), port, kLoopbackBroadcast),
               EIdPackageSizeTooBig);
  EXPECT_TRUE(sendFails(10013));

  server.SetBroadcastEnabled(true);
  EXPECT_NO_THROW(server.SendDatagram(kLoopbackBroadcast, port, Bytes("b")));
  server.BroadcastDatagram(Bytes("b"), port, kLoopbackBroadcast);
  EXPECT_NO_THROW(server.SendDatagram(kLoopbackBroadcast, port, Bytes("b")));
  server.SetBroadcastEnabled(false);
  EXPECT_TRUE(sendFails(10013));
}

TEST_F(UDPServerTest, DestroyingAnActiveServerFreesItsAddress) {
  auto first = std::make_unique<TRecordingServer>(kServerIP);
  first->Server.SetActive(true);
  first.reset();
  TRecordingServer second(kServerIP);
  EXPECT_NO_THROW(second.Server.SetActive(true));
}

// The pool frees a server whose activation failed while the window holds its
// lock, and nothing may wait for a thread under that lock: a failure to apply
// the broadcast setting must come before the listener starts.
TEST_F(UDPServerTest, BroadcastSettingFailureLeavesNoListenerToJoin) {
  class TBroadcastRefusingServer : public TIdUDPServer {
   public:
    void ApplyBroadcastSetting() override { throw EIdSocketError(10013); }
  };
  TBroadcastRefusingServer server;
  server.Bindings.AddBinding().IP = "127.0.2.7";
  server.SetDefaultPort(kPort);
  EXPECT_THROW(server.SetActive(true), EIdSocketError);
  EXPECT_EQ(server.ReceiverThread, nullptr);
  EXPECT_FALSE(server.Active());
}

// One wait covers at most 64 sockets: the listener ends, the server still reads
// as active and shuts down normally.
TEST_F(UDPServerTest, ListenerEndsWhenTheWaitSetIsTooLarge) {
  TIdUDPServer server;
  for (int i = 0; i < 65; ++i) server.Bindings.AddBinding().IP = "127.0.2.6";
  server.SetActive(true);
  EXPECT_TRUE(testsupport::WaitUntil([&] { return server.ReceiverThread->Finished(); }));
  EXPECT_TRUE(server.Active());
  server.SetActive(false);
  EXPECT_FALSE(server.Active());
}

TEST(UDPListenerWaits, BackOffDoublesFromTenMillisecondsUpToTheWaitInterval) {
  TIdUDPServer server;
  TIdUDPListenerThread listener(server, 8480);  // never started
  listener.WaitInterval = 50;
  const std::pair<int, long> cases[] = {{0, 0}, {1, 10}, {2, 20}, {3, 40}, {4, 50}, {40, 50}};
  for (const auto& [failed, delay] : cases) {
    listener.FailedWaits = failed;
    EXPECT_EQ(listener.BackOffDelay().count(), delay) << failed;
  }
}

#ifndef _WIN32  // POSIX descriptor numbers
// A wait that fails at once every time (a binding whose descriptor is not open)
// must not turn the listener into a busy loop, and a wait that works again
// ends the back-off.
TEST(UDPListenerWaits, FailingWaitBacksOffUntilTheWaitWorksAgain) {
  TIdUDPServer server;
  TIdSocketHandle& binding = server.Bindings.AddBinding();
  const int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(socket, 0);
  // A number far above the ones in use, closed again: no one else gets it.
  const int number = ::fcntl(socket, F_DUPFD_CLOEXEC, 900);
  ASSERT_GE(number, 900);
  ::close(number);
  binding.SocketId = number;
  {
    TIdUDPListenerThread listener(server, 8480);
    listener.WaitInterval = 50;
    const auto started = std::chrono::steady_clock::now();
    listener.Start();
    ASSERT_TRUE(PumpUntil([&] { return listener.FailedWaits >= 4; }));
    // Three pauses (10, 20 and 40 ms) came before the fourth failed wait.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(70));

    ASSERT_EQ(::dup2(socket, number), number);  // the descriptor is a socket now
    EXPECT_TRUE(PumpUntil([&] { return listener.FailedWaits == 0; }));
    EXPECT_EQ(listener.BackOffDelay().count(), 0);
  }
  ::close(number);
  ::close(socket);
}

#endif

// The listener relies on it: a read never blocks, so a socket marked readable
// with nothing to give cannot keep the listener from stopping.
TEST(UDPListenerReads, NonBlockingReadOfAnEmptySocketFailsAtOnceWithWouldBlock) {
  TIdUDPServer server;  // keeps the stack alive
  TIdSocketHandle& binding = server.Bindings.AddBinding();
  binding.IP = "127.0.2.7";
  binding.OpenSocket();
  binding.BindToAddress();
  std::uint8_t buffer[16];
  std::string fromIP;
  int fromPort = 0;
  EXPECT_EQ(GStack()->recvfrom(binding.SocketId, buffer, sizeof buffer, Id_MSG_DONTWAIT, fromIP,
                               fromPort),
            -1);
  EXPECT_EQ(GStack()->WSGetLastError(), 10035);
}

// The batch read, as the POSIX stack does it (recvmmsg) and as the default
// every stack inherits does it (a loop of recvfrom): arrival order, a datagram
// longer than its buffer consumed and marked, never more than the entries
// given, and 10035 once the socket is empty.
TEST(UDPListenerReads, BatchReceiveKeepsOrderMarksOversizeAndStopsAtItsEntries) {
  for (const bool useDefault : {false, true}) {
    SCOPED_TRACE(useDefault ? "default loop" : "stack's own");
    TIdUDPServer receiver;
    TIdSocketHandle& binding = receiver.Bindings.AddBinding();
    binding.IP = "127.0.2.8";
    binding.Port = 0;
    binding.OpenSocket();
    binding.BindToAddress();
    TSender sender;
    for (const char* payload : {"one", "123456789", "", "four", "five"}) {
      sender.Send(payload, binding.IP, binding.Port);
    }

    constexpr int kCapacity = 8;
    std::array<std::uint8_t, 3 * kCapacity> memory{};
    std::vector<TIdReceivedDatagram> batch(3);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      batch[i].Buffer = memory.data() + i * kCapacity;
      batch[i].Capacity = kCapacity;
    }
    TIdStack& stack = *GStack();
    const auto read = [&] {
      return useDefault ? stack.TIdStack::recvbatch(binding.SocketId, batch, Id_MSG_DONTWAIT)
                        : stack.recvbatch(binding.SocketId, batch, Id_MSG_DONTWAIT);
    };
    const auto text = [](const TIdReceivedDatagram& D) {
      return std::string(D.Buffer, D.Buffer + std::max(D.Length, 0));
    };

    ASSERT_EQ(read(), 3);
    EXPECT_EQ(text(batch[0]), "one");
    EXPECT_EQ(batch[0].Error, 0);
    // Wine sends from the interface's first address, whatever the socket's.
    if (!testsupport::UnderWine()) {
      EXPECT_EQ(batch[0].FromIP, kSenderIP);
    }
    EXPECT_EQ(batch[0].FromPort, sender.Port());
    EXPECT_EQ(batch[1].Length, -1);
    EXPECT_EQ(batch[1].Error, 10040);
    EXPECT_EQ(batch[2].Length, 0);
    EXPECT_EQ(batch[2].Error, 0);
    ASSERT_EQ(read(), 2);
    EXPECT_EQ(text(batch[0]), "four");
    EXPECT_EQ(text(batch[1]), "five");
    EXPECT_EQ(read(), -1);
    EXPECT_EQ(stack.WSGetLastError(), 10035);
  }
}

TEST(UDPSocketHandles, FindBindingSearchesLastToFirstIncludingCompanions) {
  TIdSocketHandles handles;
  TIdSocketHandle& first = handles.AddBinding();
  TIdSocketHandle& second = handles.AddBinding();
  first.SocketId = 10;
  first.Companions = {11, 12};
  second.SocketId = 20;
  second.Companions = {12};  // shared number: the last binding wins

  struct TCase {
    TIdStackSocketHandle Socket;
    TIdSocketHandle* Expected;
  };
  const TCase cases[] = {
      {10, &first}, {11, &first}, {20, &second}, {12, &second}, {99, nullptr}, {-1, nullptr},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(handles.FindBinding(c.Socket), c.Expected) << c.Socket;
  }
}

TEST(UDPSocketHandles, NewBindingTakesTheDefaultPort) {
  TIdSocketHandles handles;
  handles.DefaultPort = 6454;
  TIdSocketHandle& binding = handles.AddBinding();
  EXPECT_EQ(binding.Port, 6454);
  EXPECT_EQ(binding.IP, "");
  handles.DefaultPort = 1;
  EXPECT_EQ(binding.Port, 6454);
}

}  // namespace
}  // namespace pallador
