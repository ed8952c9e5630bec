// The wake-up on Windows: select waits on sockets only, so the event is a UDP
// socket on 127.0.0.1, bound to an ephemeral port and connected to itself.
// Signal sends it one byte, which stays queued until Clear reads it: the
// socket is readable meanwhile. Being connected, it takes no datagram from
// anyone else. Windows Sockets is bound at run time, as the socket stack binds
// it: the program imports no socket library, and one missing from the system
// shows as an error here, not as a program that does not start.

#include "platform/WakeEvent.h"

#include <windows.h>
#include <winsock2.h>

#include <array>
#include <cstring>
#include <system_error>

namespace pallador {
namespace {

// The entry points this file calls, looked up once in "WS2_32.DLL", which then
// stays loaded for the rest of the process. decltype names each one's type
// without importing it.
struct TWinSock {
  decltype(&::WSAStartup) WSAStartup = nullptr;
  decltype(&::WSACleanup) WSACleanup = nullptr;
  decltype(&::WSAGetLastError) WSAGetLastError = nullptr;
  decltype(&::socket) socket = nullptr;
  decltype(&::bind) bind = nullptr;
  decltype(&::getsockname) getsockname = nullptr;
  decltype(&::connect) connect = nullptr;
  decltype(&::ioctlsocket) ioctlsocket = nullptr;
  decltype(&::closesocket) closesocket = nullptr;
  decltype(&::send) send = nullptr;
  decltype(&::recv) recv = nullptr;
  DWORD LoadError = 0;  // the system's error when the library or an entry point is missing
};

template <class F>
bool Find(HMODULE Library, const char* Name, F& Entry) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the one way to type an export
  Entry = reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(Library, Name)));
  return Entry != nullptr;
}

TWinSock Load() {
  TWinSock api;
  const HMODULE library = ::LoadLibraryW(L"WS2_32.DLL");
  const bool found = library != nullptr && Find(library, "WSAStartup", api.WSAStartup) &&
                     Find(library, "WSACleanup", api.WSACleanup) &&
                     Find(library, "WSAGetLastError", api.WSAGetLastError) &&
                     Find(library, "socket", api.socket) && Find(library, "bind", api.bind) &&
                     Find(library, "getsockname", api.getsockname) &&
                     Find(library, "connect", api.connect) &&
                     Find(library, "ioctlsocket", api.ioctlsocket) &&
                     Find(library, "closesocket", api.closesocket) &&
                     Find(library, "send", api.send) && Find(library, "recv", api.recv);
  if (!found) {
    const DWORD error = ::GetLastError();
    api.LoadError = error != 0 ? error : ERROR_PROC_NOT_FOUND;
  }
  return api;
}

// Loaded by the first event; thread-safe by the rules of static initialisation.
const TWinSock& Loaded() {
  static const TWinSock api = Load();
  return api;
}

// The entry points, or std::system_error when the system lacks them.
const TWinSock& WinSock() {
  const TWinSock& api = Loaded();
  if (api.LoadError != 0) {
    throw std::system_error(static_cast<int>(api.LoadError), std::system_category(), "WS2_32.DLL");
  }
  return api;
}

SOCKET Native(int Fd) {
  return static_cast<SOCKET>(static_cast<unsigned>(Fd));
}

[[noreturn]] void RaiseLastError(const TWinSock& Api, SOCKET Socket, const char* What) {
  const int code = Api.WSAGetLastError();
  if (Socket != INVALID_SOCKET) Api.closesocket(Socket);
  Api.WSACleanup();
  throw std::system_error(code, std::system_category(), What);
}

sockaddr_in Loopback(u_short PortInNetworkOrder) {
  constexpr std::array<unsigned char, 4> kLoopback{127, 0, 0, 1};  // in network order
  sockaddr_in address{};
  address.sin_family = AF_INET;
  static_assert(sizeof address.sin_addr == kLoopback.size());
  std::memcpy(&address.sin_addr, kLoopback.data(), kLoopback.size());
  address.sin_port = PortInNetworkOrder;
  return address;
}

}  // namespace

TWakeEvent::TWakeEvent() {
  const TWinSock& api = WinSock();
  WSADATA data{};
  if (const int code = api.WSAStartup(MAKEWORD(2, 2), &data); code != 0) {
    throw std::system_error(code, std::system_category(), "WSAStartup");
  }
  const SOCKET socket = api.socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (socket == INVALID_SOCKET) RaiseLastError(api, socket, "socket");
  sockaddr_in address = Loopback(0);  // ephemeral: never the Art-Net port
  int length = sizeof address;
  if (api.bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      api.getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    RaiseLastError(api, socket, "bind");
  }
  // The bound port on loopback, whatever address the system reports.
  address = Loopback(address.sin_port);
  if (api.connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    RaiseLastError(api, socket, "connect");
  }
  // Signal never blocks on a full queue and Clear stops when it is empty.
  u_long nonBlocking = 1;
  if (api.ioctlsocket(socket, static_cast<long>(FIONBIO), &nonBlocking) != 0)
    RaiseLastError(api, socket, "ioctlsocket");
  ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
  Fd_ = static_cast<int>(socket);
}

// An event exists only once the library loaded with every entry point; the
// checks below keep a call from ever going to a missing one all the same.
TWakeEvent::~TWakeEvent() {
  const TWinSock& api = Loaded();
  if (api.closesocket != nullptr) api.closesocket(Native(Fd_));
  if (api.WSACleanup != nullptr) api.WSACleanup();
}

void TWakeEvent::Signal() noexcept {
  const char one = 1;
  // A full queue is readable already, which is all it must be.
  if (const auto send = Loaded().send; send != nullptr) send(Native(Fd_), &one, 1, 0);
}

void TWakeEvent::Clear() noexcept {
  const auto recv = Loaded().recv;
  if (recv == nullptr) return;
  char byte = 0;
  // Every queued signal, until the socket would block.
  while (recv(Native(Fd_), &byte, 1, 0) >= 0) {
  }
}

}  // namespace pallador
