// TCompletion on a keyed event: the kernel pairs a release with a wait by key
// (the state word's address) and never touches the memory behind it, so the
// waiter may free the object while Signal is still in its release call.

#include "platform/Completion.h"

#include <windows.h>

namespace pallador {
namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
static_assert(alignof(std::atomic<std::uint32_t>) >= 2, "keyed-event keys need bit 0 clear");

using TNtStatus = LONG;
using TCreateKeyedEvent = TNtStatus(NTAPI*)(PHANDLE, ACCESS_MASK, PVOID, ULONG);
using TKeyedEventCall = TNtStatus(NTAPI*)(HANDLE, PVOID, BOOLEAN, PLARGE_INTEGER);

// ntdll is mapped into every process; its keyed events exist since Windows XP.
struct TKeyedEvent {
  TKeyedEvent() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    const auto create = reinterpret_cast<TCreateKeyedEvent>(
        reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtCreateKeyedEvent")));
    Wait = reinterpret_cast<TKeyedEventCall>(
        reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtWaitForKeyedEvent")));
    Release = reinterpret_cast<TKeyedEventCall>(
        reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtReleaseKeyedEvent")));
    constexpr ACCESS_MASK kAllAccess = 0x0003;  // KEYEDEVENT_WAIT | KEYEDEVENT_WAKE
    if (create == nullptr || Wait == nullptr || Release == nullptr ||
        create(&Handle, kAllAccess, nullptr, 0) < 0) {
      ::RaiseFailFastException(nullptr, nullptr, 0);  // no way to hand over a call
    }
  }

  HANDLE Handle = nullptr;
  TKeyedEventCall Wait = nullptr;
  TKeyedEventCall Release = nullptr;
};

// One per process, made at first use and never destroyed: a thread still
// waiting at process exit must not meet a closed handle.
TKeyedEvent& KeyedEvent() {
  // NOLINTNEXTLINE(cppcoreguidelines-owning-memory,cppcoreguidelines-avoid-non-const-global-variables)
  static auto* const event = new TKeyedEvent();
  return *event;
}

}  // namespace

// The waiter announces itself (kSleeping) and then waits exactly once: a
// signaller that saw kSleeping releases exactly once, and its release blocks
// until the wait has arrived, so no wake-up is lost in between.
void TCompletion::Wait() {
  std::uint32_t state = kPending;
  if (!State_.compare_exchange_strong(state, kSleeping, std::memory_order_acquire) &&
      state == kSignalled)
    return;
  TKeyedEvent& event = KeyedEvent();
  event.Wait(event.Handle, static_cast<void*>(&State_), FALSE, nullptr);
  while (State_.load(std::memory_order_acquire) != kSignalled) {
    // Not reached: the release follows the exchange. Kept as a guard.
    ::SwitchToThread();
  }
}

void TCompletion::Signal() {
  TKeyedEvent& event = KeyedEvent();
  void* key = static_cast<void*>(&State_);
  if (State_.exchange(kSignalled, std::memory_order_acq_rel) == kSleeping)
    event.Release(event.Handle, key, FALSE, nullptr);
}

}  // namespace pallador
