// The periodic timer on the multimedia timer (winmm): timeSetEvent with
// TIME_PERIODIC runs the callback on winmm's timer thread. timeKillEvent alone
// does not wait for a callback in progress, so every timer has a state of its
// own, reached from the callback by id through one table: a callback that
// starts after its timer was killed finds nothing, and Kill waits for the one
// in progress.

#include "platform/PeriodicTimer.h"

// windows.h first: the headers after it need its types.
// clang-format off
#include <windows.h>
#include <mmsystem.h>
// clang-format on

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace pallador {
namespace {

constexpr unsigned kMaxDelayMs = 1'000'000;  // the longest period timeSetEvent offers

struct TTimerState {
  std::function<void()> Callback;
  UINT SystemId = 0;       // winmm's id; written before the table holds the state
  bool Stopped = false;    // guarded by the table's lock
  int InProgress = 0;      // guarded by the table's lock
  std::thread::id Caller;  // the thread of the callback in progress; guarded by the lock
  std::chrono::milliseconds Period{};
  std::chrono::steady_clock::time_point LastStart;  // guarded by the lock
  std::chrono::steady_clock::time_point Start;      // the grid's origin; set before the timer runs
  std::atomic<std::uint64_t> Ticks{0};
};

// The deadline of the tick that the calling winmm thread runs; unset elsewhere.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): one per thread
thread_local std::optional<std::chrono::steady_clock::time_point> tTickDeadline;

// Every live timer by our id; the lock also guards each state's flags.
struct TTimerTable {
  std::mutex Lock;
  std::condition_variable Idle;  // a callback has ended
  std::map<std::uint32_t, std::shared_ptr<TTimerState>> Timers;
  std::uint32_t LastId = 0;

  std::uint32_t NextId() {
    do ++LastId;
    while (LastId == 0 || Timers.contains(LastId));
    return LastId;
  }
};

// Made at first use and never destroyed: winmm's thread may still look a
// timer up while the process exits.
TTimerTable& Table() {
  // NOLINTNEXTLINE(cppcoreguidelines-owning-memory,cppcoreguidelines-avoid-non-const-global-variables)
  static auto* const table = new TTimerTable();
  return *table;
}

void CALLBACK OnTimer(UINT /*SystemId*/, UINT /*Message*/, DWORD_PTR User, DWORD_PTR /*Reserved1*/,
                      DWORD_PTR /*Reserved2*/) {
  TTimerTable& table = Table();
  std::shared_ptr<TTimerState> state;
  std::chrono::steady_clock::time_point deadline;
  {
    const std::scoped_lock lock(table.Lock);
    const auto it = table.Timers.find(static_cast<std::uint32_t>(User));
    if (it == table.Timers.end() || it->second->Stopped) return;
    // After a stall winmm fires the missed ticks back to back; nodes want a
    // steady stream, so one late tick runs and the catch-ups are dropped.
    const auto now = std::chrono::steady_clock::now();
    if (it->second->Ticks.load(std::memory_order_relaxed) > 0 &&
        now - it->second->LastStart < it->second->Period / 2) {
      return;
    }
    state = it->second;
    state->LastStart = now;
    // winmm keeps its deadlines on the grid start + n x period and runs a
    // callback at or after its deadline: the grid point at or before now.
    deadline = state->Start + ((now - state->Start) / state->Period) * state->Period;
    ++state->InProgress;
    state->Caller = std::this_thread::get_id();
  }
  tTickDeadline = deadline;
  try {
    state->Callback();
  } catch (...) {
    // A failed tick is dropped; the next one runs on time.
  }
  tTickDeadline.reset();
  state->Ticks.fetch_add(1, std::memory_order_relaxed);
  {
    const std::scoped_lock lock(table.Lock);
    --state->InProgress;
    state->Caller = {};
  }
  table.Idle.notify_all();
}

// Returns our id, or 0 when winmm refuses the timer; the state in *Out.
std::uint32_t StartTimer(unsigned DelayMs, unsigned ResolutionMs, std::function<void()> Callback,
                         std::shared_ptr<TTimerState>* Out = nullptr) {
  auto state = std::make_shared<TTimerState>();
  state->Period = std::chrono::milliseconds(DelayMs);
  if (Out != nullptr) *Out = state;
  state->Callback = std::move(Callback);
  state->Start = std::chrono::steady_clock::now();
  TTimerTable& table = Table();
  std::unique_lock lock(table.Lock);
  const std::uint32_t id = table.NextId();
  table.Timers.emplace(id, state);
  // Under the lock: the first tick looks the state up only after SystemId is set.
  state->SystemId =
      ::timeSetEvent(DelayMs, ResolutionMs, &OnTimer, id, TIME_PERIODIC | TIME_CALLBACK_FUNCTION);
  if (state->SystemId == 0) {
    table.Timers.erase(id);
    return 0;
  }
  return id;
}

// Returns false for an unknown id. From the timer's own callback it only
// prevents further callbacks; elsewhere it returns once none runs or will run.
bool StopTimer(std::uint32_t Id) {
  TTimerTable& table = Table();
  std::unique_lock lock(table.Lock);
  const auto it = table.Timers.find(Id);
  if (it == table.Timers.end()) return false;
  const std::shared_ptr<TTimerState> state = it->second;
  table.Timers.erase(it);
  state->Stopped = true;
  const UINT systemId = state->SystemId;
  lock.unlock();
  // Not synchronous: a callback that blocks on us would never end. A tick
  // that winmm starts after this finds its timer gone.
  ::timeKillEvent(systemId);
  lock.lock();
  table.Idle.wait(
      lock, [&] { return state->InProgress == 0 || state->Caller == std::this_thread::get_id(); });
  return true;
}

unsigned WholeMilliseconds(std::chrono::nanoseconds Period) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(Period).count();
  if (ms > kMaxDelayMs) throw std::invalid_argument("The period of a timer is too long.");
  return static_cast<unsigned>(ms);
}

}  // namespace

struct TPeriodicTimer::TImpl {
  std::uint32_t Id = 0;
  std::shared_ptr<TTimerState> State;
};

TPeriodicTimer::TPeriodicTimer(std::chrono::nanoseconds Period, TCallback Callback)
    : Impl_(std::make_unique<TImpl>()) {
  if (Period <= std::chrono::nanoseconds::zero())
    throw std::invalid_argument("The period of a timer must be positive.");
  if (!Callback) throw std::invalid_argument("A timer needs a callback.");
  const unsigned delay = WholeMilliseconds(Period);
  Impl_->Id = StartTimer(delay, 1, std::move(Callback), &Impl_->State);
  if (Impl_->Id == 0) {
    throw std::system_error(ERROR_NOT_ENOUGH_MEMORY, std::system_category(), "timeSetEvent");
  }
}

TPeriodicTimer::~TPeriodicTimer() {
  Kill();
}

void TPeriodicTimer::Kill() {
  if (Impl_->Id == 0) return;
  StopTimer(Impl_->Id);
  Impl_->Id = 0;
}

std::uint64_t TPeriodicTimer::Ticks() const {
  return Impl_->State->Ticks.load(std::memory_order_relaxed);
}

std::optional<std::chrono::steady_clock::time_point> CurrentTickDeadline() noexcept {
  return tTickDeadline;
}

std::uint32_t TimeSetEvent(unsigned DelayMs, unsigned ResolutionMs, std::function<void()> Callback,
                           unsigned Flags) {
  if ((Flags & kTimePeriodic) == 0 || DelayMs == 0 || DelayMs > kMaxDelayMs || !Callback) return 0;
  try {
    return StartTimer(DelayMs, ResolutionMs, std::move(Callback));
  } catch (...) {
    return 0;
  }
}

bool TimeKillEvent(std::uint32_t TimerId) {
  return TimerId != 0 && StopTimer(TimerId);
}

}  // namespace pallador
