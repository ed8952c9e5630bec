#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include "platform/Completion.h"

namespace pallador {

// Synchronous calls on the main thread. A worker queues a call, wakes the main
// thread through the wake hook and blocks until the main thread has run it; an
// exception thrown by the call is rethrown in the worker. The main thread runs
// queued calls in FIFO order (ProcessQueue), and keeps running them while it
// waits for a condition (WaitFor), e.g. a thread's end during a join.
//
// A worker that has other waiting to do (a listener on its sockets) posts the
// call instead (Post) and waits for it later (TPosted::Wait).
//
// The queue item lives with the worker (on its stack, or in its TPosted):
// queuing allocates nothing.
// The main thread is the thread that initialised the process (static init).
// Thread: Synchronize, Notify and SetWakeHook from any thread; ProcessQueue and
// WaitFor on the main thread. Lock_ guards the list and the wake-up state.
class TMainThreadQueue {
 public:
  using TCallFn = void (*)(void* Context);

 private:
  struct TItem {
    TItem(TCallFn F, void* C) : Fn(F), Context(C) {}

    TCallFn Fn;
    void* Context;
    TItem* Next = nullptr;
    std::uint64_t Seq = 0;
    std::exception_ptr Error;
    TCompletion Done;
  };

 public:
  // A call handed over by Post. The worker owns it and keeps it, and whatever
  // the call reads, until Wait returned; then it may post it again.
  // Thread: the posting worker only.
  class TPosted {
   public:
    TPosted() = default;
    ~TPosted() = default;  // never while pending: the main thread still holds it
    TPosted(const TPosted&) = delete;
    TPosted& operator=(const TPosted&) = delete;

    bool Pending() const { return Item_.has_value(); }
    // Blocks until the main thread has run the call (at once when none is
    // pending) and rethrows what it threw.
    void Wait();

   private:
    friend class TMainThreadQueue;
    std::optional<TItem> Item_;
  };

  TMainThreadQueue() = default;
  TMainThreadQueue(const TMainThreadQueue&) = delete;
  TMainThreadQueue& operator=(const TMainThreadQueue&) = delete;
  ~TMainThreadQueue() = default;

  // Worker side. Called on the main thread itself, the call runs at once.
  void Synchronize(TCallFn Fn, void* Context);
  template <class F>
  void Synchronize(F&& Call) {
    using Fn = std::remove_reference_t<F>;
    // The context travels as void*; the trampoline casts it back to Fn, const included.
    Synchronize([](void* Context) { (*static_cast<Fn*>(Context))(); },
                // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast)
                const_cast<void*>(static_cast<const void*>(std::addressof(Call))));
  }

  // Worker side: queues the call and returns; Call.Wait() waits for it. The
  // call must not be pending. Called on the main thread, the call runs at once.
  void Post(TPosted& Call, TCallFn Fn, void* Context);

  // Main thread: runs every call queued so far, in order; returns how many ran.
  // Calls queued while it runs are left for the next wake-up.
  std::size_t ProcessQueue();

  // Main thread: runs queued calls until Done() holds. Done is re-checked after
  // each call and whenever Notify() is called (from any thread).
  void WaitFor(const std::function<bool()>& Done);
  void Notify();

  // Called on the worker thread after each call it queued, when the main
  // thread is not inside WaitFor; the application makes its event loop run
  // ProcessQueue, and wake-ups that come before it runs may coalesce into one
  // (an eventfd does). The main thread calls it too, for calls still queued
  // when WaitFor ends or when a hook is set. It must not call back into the
  // queue. A worker that hands over a batch of work in one call costs one
  // wake-up for the batch.
  void SetWakeHook(std::function<void()> Hook);

  static bool IsMainThread();

 private:
  using THook = std::shared_ptr<const std::function<void()>>;

  void Enqueue(TItem& Item);  // links the item and wakes the main thread for it
  TItem* PopBefore(std::uint64_t Limit);
  static void Run(TItem& Item);

  std::mutex Lock_;
  std::condition_variable MainWake_;  // the main thread sleeps on it inside WaitFor
  TItem* Head_ = nullptr;
  TItem* Tail_ = nullptr;
  std::uint64_t NextSeq_ = 0;
  std::uint64_t Notifications_ = 0;
  int WaitDepth_ = 0;  // WaitFor frames on the main thread
  THook WakeHook_;
};

// The process-wide queue.
TMainThreadQueue& MainThread();

}  // namespace pallador
