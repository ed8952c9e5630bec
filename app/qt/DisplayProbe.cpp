#include "app/qt/DisplayProbe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#if PALLADOR_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace pallador {
namespace {

bool DisplayNamed() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

}  // namespace

#if PALLADOR_HAVE_XCB

namespace {

// Waits until Fd is readable or the deadline has passed; false when it passed.
bool WaitReadable(int Fd, std::chrono::steady_clock::time_point Deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        Deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd wait{Fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

}  // namespace

bool XDisplayAnswers(std::chrono::milliseconds Timeout) {
  if (!DisplayNamed()) return false;
  const auto deadline = std::chrono::steady_clock::now() + Timeout;

  std::array<int, 2> result{};
  // Can't tell without a pipe: leave it to the window system.
  if (::pipe2(result.data(), O_CLOEXEC) != 0) return true;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(result[0]);
    ::close(result[1]);
    return true;
  }
  if (child == 0) {
    // The connection blocks for as long as a silent server keeps quiet.
    ::close(result[0]);
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const char answered = xcb_connection_has_error(connection) == 0 ? 1 : 0;
    xcb_disconnect(connection);
    const ssize_t written = ::write(result[1], &answered, 1);
    ::_exit(written == 1 ? 0 : 1);
  }
  ::close(result[1]);
  char answered = 0;
  const bool replied = WaitReadable(result[0], deadline) && ::read(result[0], &answered, 1) == 1;
  ::close(result[0]);
  ::kill(child, SIGKILL);  // nothing left to do there; also ends a child still waiting
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  return replied && answered == 1;
}

#else

// Built without the X client library: the window system decides alone.
bool XDisplayAnswers(std::chrono::milliseconds) {
  return DisplayNamed();
}

#endif

}  // namespace pallador
