#include "app/qt/InstanceLock.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <thread>

#include "app/model/InstanceName.h"

namespace pallador {
namespace {

// Links, "." and ".." resolved as far as the path exists.
std::string NameFor(const std::string& SettingsFile) {
  std::error_code error;
  std::string path = std::filesystem::weakly_canonical(SettingsFile, error).string();
  if (error) path = SettingsFile;
  return InstanceName(path);
}

// The address of Name in the abstract namespace (a leading NUL, no terminator).
socklen_t AbstractAddress(const std::string& Name, sockaddr_un& Address) {
  Address = sockaddr_un{};
  Address.sun_family = AF_UNIX;
  std::memcpy(&Address.sun_path[1], Name.data(), Name.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + Name.size());
}

// Connects to the copy that holds Address: its process id, -1 when unknown;
// 0 when nobody listens there (it has just gone, or has not listened yet).
pid_t AskRunningCopy(const sockaddr_un& Address, socklen_t Length) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  pid_t pid = 0;
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the socket API's address type
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&Address), Length) == 0 || errno == EAGAIN) {
    // The credentials are those of the listener, even when its backlog is full.
    ucred peer{};
    socklen_t size = sizeof peer;
    pid = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid > 0 ? peer.pid
                                                                                       : -1;
  }
  ::close(fd);
  return pid;
}

}  // namespace

TInstanceLock::TInstanceLock(QObject* Parent) : QObject(Parent) {}

TInstanceLock::~TInstanceLock() {
  delete Notifier_;
  if (Fd_ >= 0) ::close(Fd_);
}

pid_t TInstanceLock::Claim(const std::string& SettingsFile) {
  const std::string name = NameFor(SettingsFile);
  sockaddr_un address{};
  const socklen_t length = AbstractAddress(name, address);
  // Two starts at once: one binds, the other finds it listening a moment later.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return 0;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the socket API's address type
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
      if (::listen(fd, 8) != 0) {
        ::close(fd);
        return 0;
      }
      Fd_ = fd;
      Notifier_ = new QSocketNotifier(Fd_, QSocketNotifier::Read);
      connect(Notifier_, &QSocketNotifier::activated, this, [this] { Accept(); });
      return 0;
    }
    const int error = errno;
    ::close(fd);
    if (error != EADDRINUSE) return 0;
    if (const pid_t running = AskRunningCopy(address, length); running != 0) return running;
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void TInstanceLock::Accept() {
  // Every connection is a request to show the window; nothing is read.
  bool asked = false;
  for (int client = ::accept4(Fd_, nullptr, nullptr, SOCK_CLOEXEC); client >= 0;
       client = ::accept4(Fd_, nullptr, nullptr, SOCK_CLOEXEC)) {
    ::close(client);
    asked = true;
  }
  if (asked) emit ShowRequested();
}

}  // namespace pallador
