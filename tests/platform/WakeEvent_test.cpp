#include "platform/WakeEvent.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#endif

#include <thread>

namespace pallador {
namespace {

bool Readable(const TWakeEvent& Event, int TimeoutMs = 0) {
#ifdef _WIN32
  return ::WaitForSingleObject(Event.Handle(), static_cast<DWORD>(TimeoutMs)) == WAIT_OBJECT_0;
#else
  pollfd entry{Event.Fd(), POLLIN, 0};
  return ::poll(&entry, 1, TimeoutMs) == 1 && (entry.revents & POLLIN) != 0;
#endif
}

TEST(WakeEvent, SignalsCoalesceUntilOneClear) {
  TWakeEvent event;
  EXPECT_FALSE(Readable(event));
  event.Signal();
  event.Signal();
  event.Signal();
  EXPECT_TRUE(Readable(event));
  event.Clear();
  EXPECT_FALSE(Readable(event));
  event.Clear();  // nothing to clear is harmless
  EXPECT_FALSE(Readable(event));
  event.Signal();
  EXPECT_TRUE(Readable(event));
}

TEST(WakeEvent, SignalFromAnotherThreadEndsAWait) {
  TWakeEvent event;
  std::thread signaller([&event] { event.Signal(); });
  EXPECT_TRUE(Readable(event, 5000));
  signaller.join();
}

}  // namespace
}  // namespace pallador
