#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "net/GatherPlan.h"
#include "net/IdStack.h"
#include "net/IdThread.h"
#include "net/IdUDPBase.h"
#include "platform/MainThreadQueue.h"
#include "platform/NextTick.h"
#include "platform/WakeEvent.h"

namespace pallador {

class TIdUDPServer;

// Read event: one datagram's bytes (valid only during the call) and the binding
// that received it, its RemoteIP/RemotePort set to the sender.
using TUDPReadEvent = std::function<void(TIdUDPServer& Sender, std::span<const std::uint8_t> AData,
                                         TIdSocketHandle& ABinding)>;

// The server's receive loop: waits up to WaitInterval ms on every socket of the
// server (and on a wake-up event, so a stop takes milliseconds), reads what the
// readable ones hold, at most kBatchSize datagrams, and hands them over as one
// batch: the read handler runs for each of them in arrival order, one at a
// time, on the main thread (or on the listener with ThreadedEvent). Each
// datagram of a batch has its own buffer, valid while its handler runs.
//
// While a steady stream comes it sleeps between reads (until kTickLead before
// the clock's next tick, at most HoldOff ms without a clock) and reads what
// came meanwhile, then once more just before the tick (kLastCall) what came
// since; the next sleep is for the tick after. Why, in docs/udp-server.md.
//
// Thread: created, stopped, woken and destroyed by the server on the main
// thread; the batch is filled on the listener thread and read on the thread
// that delivers it, never both at once (the posted hand-off orders them);
// FailedWaits is read from any thread.
class TIdUDPListenerThread : public TIdThread {
 public:
  // A period of the transmit clock of a full console (16 universes at 44 Hz,
  // 53 datagrams) fits one batch: one hand-off per tick.
  static constexpr int kBatchSize = 64;
  static constexpr int kHoldOff = 15;       // ms, the longest sleep when no clock runs
  static constexpr double kRateWindow = 3;  // ms of a stream seen before the first sleep
  static constexpr double kTickLead = 2;    // ms before a tick that the gathering ends
  static constexpr double kLastCall = 0.5;  // ms before a tick that the last read is

  TIdUDPListenerThread(TIdUDPServer& Server, int Size);  // created suspended
  ~TIdUDPListenerThread() override;  // stops, wakes and joins a thread still running
  TIdUDPListenerThread(const TIdUDPListenerThread&) = delete;
  TIdUDPListenerThread& operator=(const TIdUDPListenerThread&) = delete;
  void Wake();  // ends a wait in progress

  // How long the last failed wait was followed by a pause instead of the next
  // wait: 10 ms, doubled for each failure in a row, at most WaitInterval; 0
  // once a wait worked. A wait that fails at once every time does not spin.
  std::chrono::milliseconds BackOffDelay() const;

  TIdSocketHandle* ReceivingBinding = nullptr;  // the binding of the datagram in delivery
  int WaitInterval = 1000;
  int HoldOff = kHoldOff;  // set before Start; 0: a wake-up for every wait that finds datagrams
  std::atomic<int> FailedWaits{0};   // waits in a row that failed (not a timeout)
  std::atomic<int> GatherSleeps{0};  // sleeps taken to gather a stream, since Start
  int ReceiveSize;
  TIdUDPServer& OwningServer;

 protected:
  void Execute() override;

 private:
  bool StopRequested() { return Terminated() || Stopped(); }
  void RunCycle();
  bool Wait();  // false: the wait failed, or a stop came
  // GatherDelay and LastCallAt for now, and the clock's tick they were decided on.
  struct TGatherPlanNow {
    int Delay = 0;
    std::optional<TNextTick::TTime> LastCall;
    std::optional<TNextTick::TTime> Tick;
  };
  TGatherPlanNow GatherPlanNow() const;
  void OpenWindow();        // the rate is measured from now
  void EndDue();            // the levels of the last sleep are no longer awaited
  void EndHandedOverDue();  // the handed-over batch's levels are handled
  void BackOff();           // sleeps BackOffDelay, or until a stop is requested
  std::size_t ReadBatch();  // fills the batch from the readable sockets; how many
  std::size_t ReadSocket(TIdStackSocketHandle Socket, std::size_t Filled);
  void HandOver(std::size_t Count);
  void WaitForHandlers();  // the last batch's handlers have all returned
  void DeliverBatch(std::size_t Count);
  void Deliver(std::size_t Index);

  TWakeEvent WakeEvent_;
  std::vector<TIdStackSocketHandle> WaitList_;
  // kBatchSize buffers of ReceiveSize bytes, reused; left unfilled, so that
  // only the pages datagrams land in are ever touched.
  std::unique_ptr<std::uint8_t[]> Buffers_;
  std::vector<TIdReceivedDatagram> Batch_;  // each entry points at its own buffer
  std::vector<TIdSocketHandle*> BatchBindings_;
  std::size_t FirstSocket_ = 0;        // turns through the readable sockets: none starves
  TMainThreadQueue::TPosted HandOff_;  // the batch in the main thread's hands
  std::size_t HandedOver_ = 0;         // its size
  // The tick that the levels of a gathering sleep are due for (TTickDue):
  // DueFor_ from the sleep until its batch is handed over (listener thread),
  // HandedOverDue_ until that batch's handlers have run (written before the
  // hand-off, ended by whoever delivers it).
  // After a full read, DueFor_ already holds the remainder's.
  std::optional<TNextTick::TTime> DueFor_;
  std::optional<TNextTick::TTime> HandedOverDue_;
  // The rate the gathering sleep is measured on: datagrams read since the
  // first one after a quiet spell, or since the last sleep began.
  bool LastReadFull_ = false;
  bool LastCalled_ = false;  // the last wait was the last call before a tick
  TGatherWindow Window_;
  std::vector<TIdStackSocketHandle> NoSockets_;  // the sleep's wait list: always empty
};

// A UDP server: bindings, one listener thread while active, and the read event.
// Thread: created, configured, activated, shut down and destroyed on the main
// thread; SendDatagram/BroadcastDatagram also from the transmit thread (the
// application serialises them with the main thread); OnUDPRead is set on the
// main thread and read at each delivery.
class TIdUDPServer : public TIdUDPBase {
 public:
  explicit TIdUDPServer(TComponent* Owner = nullptr);
  ~TIdUDPServer() override;  // Active := false, then the bindings are freed
  TIdUDPServer(const TIdUDPServer&) = delete;
  TIdUDPServer& operator=(const TIdUDPServer&) = delete;

  int DefaultPort() const { return Bindings.DefaultPort; }
  void SetDefaultPort(int Value) { Bindings.DefaultPort = Value; }

  // Stops the listener, joins it while serving the deliveries it handed to the
  // main thread, then closes the sockets: no delivery follows. Never call it
  // from this server's own read handler (the join would wait for itself).
  void ShutDownServer() override;
  bool QueryActive() override;
  TIdSocketHandle& GetActiveBinding() override;
  void ApplyBroadcastSetting() override;
  virtual void DeliverDatagram(std::span<const std::uint8_t> AData, TIdSocketHandle& ABinding);

  TIdSocketHandles Bindings;
  TIdSocketHandle* ActiveBinding = nullptr;
  std::unique_ptr<TIdUDPListenerThread> ReceiverThread;
  TUDPReadEvent OnUDPRead;
  bool ThreadedEvent = false;
};

}  // namespace pallador
