// The listener's wake-up on Windows: select waits on sockets only, so the
// event is a UDP socket on loopback, connected to itself. Signal sends it one
// datagram, which stays queued (nobody reads it): the socket stays readable,
// and being connected it takes no datagram from anyone else.

#include <winsock2.h>

#include <cstring>

#include "net/IdException.h"
#include "net/IdStack.h"
#include "net/IdWakeEvent.h"
#include "net/windows/IdWinSock2.h"

namespace pallador {
namespace {

namespace ws = IdWinSock2;

constexpr unsigned char kLoopback[4] = {127, 0, 0, 1};

[[noreturn]] void RaiseLastError(SOCKET Socket) {
  const int code = ws::WSAGetLastError();
  if (Socket != INVALID_SOCKET) ws::closesocket(Socket);
  TIdStack::ThrowSocketError(code);
}

}  // namespace

TIdWakeEvent::TIdWakeEvent() {
  ws::Startup();
  const SOCKET socket = ws::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (socket == INVALID_SOCKET) RaiseLastError(socket);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  std::memcpy(&address.sin_addr, kLoopback, sizeof kLoopback);
  int length = sizeof address;
  if (ws::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ws::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    RaiseLastError(socket);
  }
  // The bound port on loopback, whatever address the system reports.
  std::memcpy(&address.sin_addr, kLoopback, sizeof kLoopback);
  if (ws::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    RaiseLastError(socket);
  }
  ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
  Fd_ = static_cast<int>(socket);
}

TIdWakeEvent::~TIdWakeEvent() {
  try {
    ws::closesocket(static_cast<SOCKET>(static_cast<unsigned>(Fd_)));
  } catch (...) {
    // As in Signal.
  }
}

void TIdWakeEvent::Signal() {
  const char one = 1;
  try {
    // A connected datagram socket: sendto without an address goes to itself.
    ws::sendto(static_cast<SOCKET>(static_cast<unsigned>(Fd_)), &one, 1, 0, nullptr, 0);
  } catch (...) {
    // The library is bound while any socket exists; nothing to wake otherwise.
  }
}

}  // namespace pallador
