// The wake-up on Windows: select waits on sockets only, so the event is a UDP
// socket on 127.0.0.1, bound to an ephemeral port and connected to itself.
// Signal sends it one byte, which stays queued until Clear reads it: the
// socket is readable meanwhile. Being connected, it takes no datagram from
// anyone else.

#include "platform/WakeEvent.h"

#include <windows.h>
#include <winsock2.h>

#include <cstring>
#include <system_error>

namespace pallador {
namespace {

SOCKET Native(int Fd) {
  return static_cast<SOCKET>(static_cast<unsigned>(Fd));
}

[[noreturn]] void RaiseLastError(SOCKET Socket, const char* What) {
  const int code = ::WSAGetLastError();
  if (Socket != INVALID_SOCKET) ::closesocket(Socket);
  ::WSACleanup();
  throw std::system_error(code, std::system_category(), What);
}

}  // namespace

TWakeEvent::TWakeEvent() {
  WSADATA data{};
  if (const int code = ::WSAStartup(MAKEWORD(2, 2), &data); code != 0) {
    throw std::system_error(code, std::system_category(), "WSAStartup");
  }
  const SOCKET socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (socket == INVALID_SOCKET) RaiseLastError(socket, "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;  // ephemeral: never the Art-Net port
  int length = sizeof address;
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    RaiseLastError(socket, "bind");
  }
  // The bound port on loopback, whatever address the system reports.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    RaiseLastError(socket, "connect");
  }
  // Signal never blocks on a full queue and Clear stops when it is empty.
  u_long nonBlocking = 1;
  if (::ioctlsocket(socket, static_cast<long>(FIONBIO), &nonBlocking) != 0)
    RaiseLastError(socket, "ioctlsocket");
  ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
  Fd_ = static_cast<int>(socket);
}

TWakeEvent::~TWakeEvent() {
  ::closesocket(Native(Fd_));
  ::WSACleanup();
}

void TWakeEvent::Signal() noexcept {
  const char one = 1;
  // A full queue is readable already, which is all it must be.
  ::send(Native(Fd_), &one, 1, 0);
}

void TWakeEvent::Clear() noexcept {
  char byte = 0;
  // Every queued signal, until the socket would block.
  while (::recv(Native(Fd_), &byte, 1, 0) >= 0) {
  }
}

}  // namespace pallador
