#include "net/windows/IdWinSock2.h"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>

#include "net/IdException.h"

namespace pallador::IdWinSock2 {
namespace {

constexpr const wchar_t* kLibraryName = L"WS2_32.DLL";
constexpr WORD kVersion = 0x0202;
constexpr unsigned long kNotInitialised = 10093;  // WSANOTINITIALISED

// Guards the library handle and every lookup; the loaded entry points are
// read without it (atomics), so a call never waits once bound.
std::mutex gLock;
HMODULE gLibrary = nullptr;  // guarded by gLock
std::atomic<bool> gStarted{false};

std::string Narrow(const wchar_t* Text) {
  std::string narrow;
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, Text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return narrow;
  narrow.resize(static_cast<std::size_t>(size));
  ::WideCharToMultiByte(CP_UTF8, 0, Text, -1, narrow.data(), size, nullptr, nullptr);
  narrow.resize(static_cast<std::size_t>(size - 1));
  return narrow;
}

// One entry point: looked up at its first call, then called directly. The
// pointer is reset when the library goes, so the next call looks again.
template <typename TFn>
class TEntry {
 public:
  explicit constexpr TEntry(const char* Name) : Name_(Name) {}

  TFn Get() {
    TFn fn = Fn_.load(std::memory_order_acquire);
    if (fn != nullptr) return fn;
    const std::scoped_lock lock(gLock);
    if (gLibrary == nullptr) {
      throw EIdWS2StubError(StubErrorMessage(
          std::string("Error on call Winsock2 library function ") + Name_, kNotInitialised));
    }
    // GetProcAddress returns a generic FARPROC; the entry point's own type is known here.
    fn = reinterpret_cast<TFn>(reinterpret_cast<void*>(::GetProcAddress(gLibrary, Name_)));
    if (fn == nullptr) {
      throw EIdWS2StubError(StubErrorMessage(
          std::string("Error on call Winsock2 library function ") + Name_, ::GetLastError()));
    }
    Fn_.store(fn, std::memory_order_release);
    return fn;
  }

  void Reset() { Fn_.store(nullptr, std::memory_order_release); }

 private:
  const char* Name_;
  std::atomic<TFn> Fn_{nullptr};
};

using TStartup = int(WSAAPI*)(WORD, LPWSADATA);
using TCleanup = int(WSAAPI*)();
using TSocket = SOCKET(WSAAPI*)(int, int, int);
using TBind = int(WSAAPI*)(SOCKET, const sockaddr*, int);
using TGetSockName = int(WSAAPI*)(SOCKET, sockaddr*, int*);
using TSetSockOpt = int(WSAAPI*)(SOCKET, int, int, const char*, int);
using TSelect = int(WSAAPI*)(int, fd_set*, fd_set*, fd_set*, const timeval*);
using TRecvFrom = int(WSAAPI*)(SOCKET, char*, int, int, sockaddr*, int*);
using TSendTo = int(WSAAPI*)(SOCKET, const char*, int, int, const sockaddr*, int);
using TShutdown = int(WSAAPI*)(SOCKET, int);
using TCloseSocket = int(WSAAPI*)(SOCKET);
using TGetHostByName = hostent*(WSAAPI*)(const char*);
using TGetLastError = int(WSAAPI*)();
using TShortSwap = u_short(WSAAPI*)(u_short);
using TIoctl = int(WSAAPI*)(SOCKET, DWORD, void*, DWORD, void*, DWORD, DWORD*, LPWSAOVERLAPPED,
                            LPWSAOVERLAPPED_COMPLETION_ROUTINE);

TEntry<TStartup> gStartup{"WSAStartup"};
TEntry<TCleanup> gCleanup{"WSACleanup"};
TEntry<TSocket> gSocket{"socket"};
TEntry<TBind> gBind{"bind"};
TEntry<TBind> gConnect{"connect"};
TEntry<TGetSockName> gGetSockName{"getsockname"};
TEntry<TSetSockOpt> gSetSockOpt{"setsockopt"};
TEntry<TSelect> gSelect{"select"};
TEntry<TRecvFrom> gRecvFrom{"recvfrom"};
TEntry<TSendTo> gSendTo{"sendto"};
TEntry<TShutdown> gShutdown{"shutdown"};
TEntry<TCloseSocket> gCloseSocket{"closesocket"};
TEntry<TGetHostByName> gGetHostByName{"gethostbyname"};
TEntry<TGetLastError> gGetLastError{"WSAGetLastError"};
TEntry<TShortSwap> gHtons{"htons"};
TEntry<TShortSwap> gNtohs{"ntohs"};
TEntry<TIoctl> gIoctl{"WSAIoctl"};

void ResetEntries() {
  gStartup.Reset();
  gCleanup.Reset();
  gSocket.Reset();
  gBind.Reset();
  gConnect.Reset();
  gGetSockName.Reset();
  gSetSockOpt.Reset();
  gSelect.Reset();
  gRecvFrom.Reset();
  gSendTo.Reset();
  gShutdown.Reset();
  gCloseSocket.Reset();
  gGetHostByName.Reset();
  gGetLastError.Reset();
  gHtons.Reset();
  gNtohs.Reset();
  gIoctl.Reset();
}

// At process exit: WSACleanup when started, then the library goes.
struct TUnloadAtExit {
  ~TUnloadAtExit() {
    try {
      if (gStarted.load()) gCleanup.Get()();
    } catch (...) {
      // Nothing to report at exit.
    }
    const std::scoped_lock lock(gLock);
    ResetEntries();
    if (gLibrary != nullptr) ::FreeLibrary(gLibrary);
    gLibrary = nullptr;
    gStarted.store(false);
  }
};
TUnloadAtExit gUnloadAtExit;

}  // namespace

std::string StubErrorMessage(const std::string& Title, unsigned long Code) {
  if (Code == 0) return Title;
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, Code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string reason = length > 0 && text != nullptr ? Narrow(text) : std::string();
  if (text != nullptr) ::LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  return Title + ": " + reason;
}

void Startup() {
  if (gStarted.load(std::memory_order_acquire)) return;
  {
    const std::scoped_lock lock(gLock);
    if (gLibrary == nullptr) {
      gLibrary = ::LoadLibraryW(kLibraryName);
      if (gLibrary == nullptr) {
        throw EIdWS2StubError(
            StubErrorMessage("Error on loading Winsock2 library (WS2_32.DLL)", ::GetLastError()));
      }
    }
  }
  static std::mutex startLock;  // one WSAStartup at a time; the flag decides
  const std::scoped_lock lock(startLock);
  if (gStarted.load()) return;
  WSADATA data{};
  if (gStartup.Get()(kVersion, &data) != 0) throw EIdStackInitializationFailed();
  gStarted.store(true, std::memory_order_release);
}

bool Started() {
  return gStarted.load(std::memory_order_acquire);
}

SOCKET socket(int Af, int Type, int Protocol) {
  return gSocket.Get()(Af, Type, Protocol);
}
int bind(SOCKET S, const sockaddr* Name, int NameLength) {
  return gBind.Get()(S, Name, NameLength);
}
int connect(SOCKET S, const sockaddr* Name, int NameLength) {
  return gConnect.Get()(S, Name, NameLength);
}
int getsockname(SOCKET S, sockaddr* Name, int* NameLength) {
  return gGetSockName.Get()(S, Name, NameLength);
}
int setsockopt(SOCKET S, int Level, int Option, const char* Value, int Length) {
  return gSetSockOpt.Get()(S, Level, Option, Value, Length);
}
int select(int Count, fd_set* Read, fd_set* Write, fd_set* Error, const timeval* Timeout) {
  return gSelect.Get()(Count, Read, Write, Error, Timeout);
}
int recvfrom(SOCKET S, char* Buffer, int Length, int Flags, sockaddr* From, int* FromLength) {
  return gRecvFrom.Get()(S, Buffer, Length, Flags, From, FromLength);
}
int sendto(SOCKET S, const char* Buffer, int Length, int Flags, const sockaddr* To, int ToLength) {
  return gSendTo.Get()(S, Buffer, Length, Flags, To, ToLength);
}
int shutdown(SOCKET S, int How) {
  return gShutdown.Get()(S, How);
}
int closesocket(SOCKET S) {
  return gCloseSocket.Get()(S);
}
hostent* gethostbyname(const char* Name) {
  return gGetHostByName.Get()(Name);
}
int WSAIoctl(SOCKET S, DWORD Code, void* In, DWORD InLength, void* Out, DWORD OutLength,
             DWORD* Returned) {
  return gIoctl.Get()(S, Code, In, InLength, Out, OutLength, Returned, nullptr, nullptr);
}
int WSAGetLastError() {
  return gGetLastError.Get()();
}
u_short htons(u_short Value) {
  return gHtons.Get()(Value);
}
u_short ntohs(u_short Value) {
  return gNtohs.Get()(Value);
}

}  // namespace pallador::IdWinSock2
