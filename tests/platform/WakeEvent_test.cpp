/*
 * Tests TWakeEvent by polling its descriptor for readability: any number of signals make it
 * readable, one Clear makes it unreadable again, and a signal from another thread ends a blocked
 * wait.
 */
#include "platform/WakeEvent.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif

#include <thread>

namespace pallador {
namespace {

// Polls the descriptor once; a TimeoutMs of 0 returns at once, and 5000 on Windows becomes a
// timeval of {5, 0}. Only a reported POLLIN counts as readable.
bool Readable(const TWakeEvent& Event, int TimeoutMs = 0) {
#ifdef _WIN32
  fd_set read;
  FD_ZERO(&read);
  FD_SET(static_cast<SOCKET>(static_cast<unsigned>(Event.Fd())), &read);
  timeval timeout{TimeoutMs / 1000, (TimeoutMs % 1000) * 1000};
  return ::select(0, &read, nullptr, nullptr, &timeout) == 1;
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
