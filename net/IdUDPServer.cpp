#include "net/IdUDPServer.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>

#include "net/IdSocketErrors.h"
#include "platform/MainThreadQueue.h"
#include "platform/NextTick.h"
#include "platform/ShortSlice.h"
#include "platform/TickDue.h"

namespace pallador {

namespace {

constexpr std::size_t kMaxWaitSockets = 64;
constexpr int kFirstBackOffMs = 10;

std::size_t BufferBytes(int Size) {
  return static_cast<std::size_t>(std::max(Size, 0));
}

}  // namespace

TIdUDPListenerThread::TIdUDPListenerThread(TIdUDPServer& Server, int Size)
    : ReceiveSize(Size),
      OwningServer(Server),
      Buffers_(std::make_unique_for_overwrite<std::uint8_t[]>(BufferBytes(Size) * kBatchSize)),
      Batch_(kBatchSize),
      BatchBindings_(kBatchSize, nullptr) {
  for (std::size_t i = 0; i < Batch_.size(); ++i) {
    Batch_[i].Buffer = &Buffers_[i * BufferBytes(Size)];
    Batch_[i].Capacity = static_cast<int>(BufferBytes(Size));
  }
  // As many as one wait takes: no cycle allocates, the first included.
  WaitList_.reserve(kMaxWaitSockets);
}

TIdUDPListenerThread::~TIdUDPListenerThread() {
  // Execute must not outlive this part of the object.
  Stop();
  Wake();
  WaitFor();
}

void TIdUDPListenerThread::Wake() {
  WakeEvent_.Signal();
}

void TIdUDPListenerThread::Execute() {
  // A gathering sleep ends just before a tick: on a busy machine the listener
  // must run then, not after another thread's slice.
  AskForShortSlice();
  while (!StopRequested()) {
    try {
      RunCycle();
    } catch (...) {
      // Only collecting the sockets or waiting on them gets here (more than
      // 64 sockets): the server stays active but this listener ends.
      Stop();
    }
  }
  // The batch's buffers are this object's: its handlers run before it goes.
  WaitForHandlers();
  EndDue();
  EndHandedOverDue();  // a hand-off that failed to post
}

void TIdUDPListenerThread::RunCycle() {
  WaitList_.clear();
  TIdSocketHandles& bindings = OwningServer.Bindings;
  for (int i = 0; i < bindings.Count(); ++i) bindings.Items(i).CollectSockets(WaitList_);
  if (!Wait()) {
    EndDue();
    return;
  }
  // The buffers are free again only once the last batch's handlers returned.
  WaitForHandlers();
  const std::size_t count = ReadBatch();
  LastReadFull_ = count == Batch_.size();
  if (count == 0) {
    // Quiet: the rate is measured anew from the next datagram. A last call
    // before the tick that found nothing is no quiet spell.
    if (!LastCalled_) Window_.Open = false;
    EndDue();
    return;
  }
  if (!Window_.Open) OpenWindow();
  Window_.Count += count;
  HandOver(count);
}

void TIdUDPListenerThread::OpenWindow() {
  Window_ = {true, 0, std::chrono::steady_clock::now()};
}

bool TIdUDPListenerThread::Wait() {
  int timeout = WaitInterval;
  LastCalled_ = false;
  if (LastReadFull_) {
    timeout = 0;  // a full read leaves more waiting
  } else if (const TGatherPlanNow plan = GatherPlanNow(); plan.LastCall) {
    // A few milliseconds at most, and finer than the waits' milliseconds: a
    // stop that comes meanwhile waits for its end.
    std::this_thread::sleep_until(*plan.LastCall);
    if (StopRequested()) return false;
    LastCalled_ = true;
    timeout = 0;
  } else if (plan.Delay > 0) {
    OpenWindow();
    ++GatherSleeps;
    // What this sleep gathers is due for that tick: should the hand-over run
    // late, the clock waits a little for it.
    EndDue();
    if (plan.Tick && TTickDue::Begin(*plan.Tick)) DueFor_ = plan.Tick;
    // A sleep that a stop ends: the wake-up event alone. Should it fail,
    // the wait below reports the failure.
    NoSockets_.clear();
    GStack()->select(NoSockets_, plan.Delay, WakeEvent_.Fd());
    if (StopRequested()) return false;
    timeout = 0;  // what came meanwhile, without waiting for more
  }
  // A failed wait reads nothing; the next cycle waits again, after a pause.
  if (GStack()->select(WaitList_, timeout, WakeEvent_.Fd()) < 0) {
    ++FailedWaits;
    BackOff();
    return false;
  }
  FailedWaits = 0;
  return true;
}

TIdUDPListenerThread::TGatherPlanNow TIdUDPListenerThread::GatherPlanNow() const {
  const auto now = std::chrono::steady_clock::now();
  const TGatherLimits limits{HoldOff, kBatchSize, kRateWindow, kTickLead, kLastCall};
  const std::optional<TNextTick::TTime> tick = TNextTick::After(GatherHorizon(now, limits));
  return {GatherDelay(Window_, now, tick, limits), LastCallAt(Window_, now, tick, limits), tick};
}

void TIdUDPListenerThread::EndDue() {
  if (DueFor_) TTickDue::End(*DueFor_);
  DueFor_.reset();
}

void TIdUDPListenerThread::EndHandedOverDue() {
  if (HandedOverDue_) TTickDue::End(*HandedOverDue_);
  HandedOverDue_.reset();
}

void TIdUDPListenerThread::HandOver(std::size_t Count) {
  // The gathered levels stay due until their handlers have run. A full read
  // leaves more of them in the socket: those are due as well, from before
  // this batch's levels are handled, so that the tick never finds neither.
  std::optional<TNextTick::TTime> rest;
  if (Count == Batch_.size() && DueFor_ && TTickDue::Begin(*DueFor_)) rest = DueFor_;
  HandedOverDue_ = std::exchange(DueFor_, rest);
  if (OwningServer.ThreadedEvent) {
    DeliverBatch(Count);
    EndHandedOverDue();
    return;
  }
  // One hand-off for the whole batch; the listener goes back to its wait
  // while the main thread runs it.
  HandedOver_ = Count;
  MainThread().Post(
      HandOff_,
      [](void* Context) {
        auto* self = static_cast<TIdUDPListenerThread*>(Context);
        self->DeliverBatch(self->HandedOver_);
        self->EndHandedOverDue();
      },
      this);
}

void TIdUDPListenerThread::WaitForHandlers() {
  try {
    HandOff_.Wait();
  } catch (...) {
    // DeliverBatch catches what its handlers throw; nothing else can.
  }
}

std::chrono::milliseconds TIdUDPListenerThread::BackOffDelay() const {
  const int failed = FailedWaits.load();
  if (failed <= 0) return std::chrono::milliseconds(0);
  const auto longest = std::chrono::milliseconds(std::max(WaitInterval, kFirstBackOffMs));
  const int doublings = std::min(failed - 1, 16);
  return std::min(std::chrono::milliseconds(std::int64_t{kFirstBackOffMs} << doublings), longest);
}

// In slices, so that a stop request still ends the listener within one.
void TIdUDPListenerThread::BackOff() {
  const auto end = std::chrono::steady_clock::now() + BackOffDelay();
  while (!StopRequested() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kFirstBackOffMs));
  }
}

std::size_t TIdUDPListenerThread::ReadBatch() {
  std::size_t filled = 0;
  const std::size_t readable = WaitList_.size();
  // Each cycle starts at the next readable socket, so that a flooded socket
  // cannot take every place of every batch from the others.
  const std::size_t first = readable == 0 ? 0 : FirstSocket_++ % readable;
  for (std::size_t i = 0; i < readable && filled < Batch_.size(); ++i) {
    try {
      filled = ReadSocket(WaitList_[(first + i) % readable], filled);
    } catch (...) {
      // A failed receive loses what it was reading only.
    }
  }
  return filled;
}

std::size_t TIdUDPListenerThread::ReadSocket(TIdStackSocketHandle Socket, std::size_t Filled) {
  if (StopRequested()) return Filled;
  TIdSocketHandle* binding = OwningServer.Bindings.FindBinding(Socket);
  if (binding == nullptr) return Filled;
  TIdStack& stack = *GStack();
  // Never a blocking read: a socket marked readable can still have nothing to
  // give (a datagram dropped on its checksum), and a listener blocked in a read
  // could not be woken to stop.
  const int count = stack.recvbatch(Socket, std::span(Batch_).subspan(Filled), Id_MSG_DONTWAIT);
  if (stack.CheckSocketResult(count, {kWsaWouldBlock})) return Filled;
  const std::size_t end = Filled + static_cast<std::size_t>(count);
  std::fill(BatchBindings_.begin() + static_cast<std::ptrdiff_t>(Filled),
            BatchBindings_.begin() + static_cast<std::ptrdiff_t>(end), binding);
  return end;
}

void TIdUDPListenerThread::DeliverBatch(std::size_t Count) {
  for (std::size_t i = 0; i < Count; ++i) {
    // A datagram longer than ReceiveSize takes a place but is never delivered.
    if (Batch_[i].Error != 0) continue;
    try {
      Deliver(i);
    } catch (...) {
      // A raising handler loses its own datagram only; the batch goes on.
    }
  }
}

void TIdUDPListenerThread::Deliver(std::size_t Index) {
  TIdReceivedDatagram& datagram = Batch_[Index];
  ReceivingBinding = BatchBindings_[Index];
  ReceivingBinding->RemoteIP = datagram.FromIP;
  ReceivingBinding->RemotePort = datagram.FromPort;
  // Written only when it changes, so that a one-binding server never writes it
  // while another thread sends.
  if (OwningServer.ActiveBinding != ReceivingBinding) OwningServer.ActiveBinding = ReceivingBinding;
  OwningServer.DeliverDatagram(
      std::span<const std::uint8_t>(datagram.Buffer, static_cast<std::size_t>(datagram.Length)),
      *ReceivingBinding);
}

TIdUDPServer::TIdUDPServer(TComponent* Owner) : TIdUDPBase(Owner) {}

TIdUDPServer::~TIdUDPServer() {
  try {
    SetActive(false);
  } catch (...) {  // a destructor reports nothing; the sockets close below
  }
  Bindings.ClearBindings();
}

TIdSocketHandle& TIdUDPServer::GetActiveBinding() {
  if (ActiveBinding != nullptr) return *ActiveBinding;
  if (Bindings.Count() == 0) Bindings.AddBinding();
  for (int i = 0; i < Bindings.Count(); ++i) {
    TIdSocketHandle& binding = Bindings.Items(i);
    binding.OpenSocket();
    binding.BindToAddress();
  }
  auto listener = std::make_unique<TIdUDPListenerThread>(*this, BufferSize);
  ActiveBinding = &Bindings.Items(0);
  // The broadcast setting before the listener starts: a server that fails here
  // is inactive with no thread to join, so whoever frees it (the pool, under
  // the window's lock) waits for nothing.
  try {
    ApplyBroadcastSetting();
    ReceiverThread = std::move(listener);
    ReceiverThread->Start();
  } catch (...) {
    ReceiverThread.reset();
    ActiveBinding = nullptr;
    throw;
  }
  return *ActiveBinding;
}

// The listener is joined before the sockets close: on Linux closing a socket
// does not wake a thread waiting on it, and a closed descriptor's number can be
// reused by another socket while the listener still waits on or reads it.
void TIdUDPServer::ShutDownServer() {
  if (ActiveBinding == nullptr) return;
  if (ReceiverThread) {
    ReceiverThread->Stop();
    ReceiverThread->Wake();
    ReceiverThread->WaitFor();
    ReceiverThread.reset();
  }
  for (int i = 0; i < Bindings.Count(); ++i) Bindings.Items(i).ReleaseSocket();
  ActiveBinding = nullptr;
}

bool TIdUDPServer::QueryActive() {
  return ActiveBinding != nullptr && ActiveBinding->SocketOpen;
}

void TIdUDPServer::ApplyBroadcastSetting() {
  if (ActiveBinding == nullptr) return;
  for (int i = 0; i < Bindings.Count(); ++i) {
    Bindings.Items(i).SetBroadcastPermission(BroadcastEnabled());
  }
}

void TIdUDPServer::DeliverDatagram(std::span<const std::uint8_t> AData, TIdSocketHandle& ABinding) {
  // A copy: the handler may detach itself (empty OnUDPRead) while it runs.
  const TUDPReadEvent handler = OnUDPRead;
  if (handler) handler(*this, AData, ABinding);
}

}  // namespace pallador
