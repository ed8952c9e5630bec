/*
 * Binds Windows Sockets 2 at run time. Startup loads the DLL under the library lock, then runs
 * WSAStartup once under a second lock and sets Started. Each wrapper goes through one TEntry of
 * the process-wide TBinding, which looks its entry point up by name on first use and caches it in
 * an atomic; a lookup while no library handle is held throws EIdWS2StubError. At process exit the
 * binding runs WSACleanup if started, clears every cached entry and frees the library.
 */
#include "net/windows/IdWinSock2.h"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>

#include "net/IdException.h"

namespace pallador::IdWinSock2 {
namespace {

constexpr const wchar_t* kLibraryName = L"WS2_32.DLL";
// Requested version 2.2: the low byte is the major version and the high byte the minor, as
// MAKEWORD(2,2) builds it.
constexpr WORD kVersion = 0x0202;
// Reported when a lookup happens before Startup loaded the library, so the message carries the
// system's text for that condition.
constexpr unsigned long kNotInitialised = 10093;  // WSANOTINITIALISED

// The loaded library. Lock guards the handle and every lookup; the entry
// points found are read without it (atomics), so a call never waits once bound.
struct TLibrary {
  std::mutex Lock;
  HMODULE Handle = nullptr;  // guarded by Lock
};

// The first call only measures: its size counts the terminating NUL, so a size of 0 (failure) or 1
// (empty text) gives an empty string; for "ab" the size is 3, the buffer holds 3 and the resize
// drops the NUL to leave 2 characters.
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

  // The fast path is one acquire load; only the first call takes the lock. A pointer stored with
  // release is seen with everything the lookup wrote before it.
  TFn Get(TLibrary& Library) {
    TFn fn = Fn_.load(std::memory_order_acquire);
    if (fn != nullptr) return fn;
    const std::scoped_lock lock(Library.Lock);
    // The handle is checked under the lock, so a lookup never runs against a library that the
    // binding's destructor is freeing.
    if (Library.Handle == nullptr) {
      throw EIdWS2StubError(StubErrorMessage(
          std::string("Error on call Winsock2 library function ") + Name_, kNotInitialised));
    }
    // GetProcAddress returns a generic FARPROC; the entry point's own type is known here.
    fn = reinterpret_cast<TFn>(reinterpret_cast<void*>(::GetProcAddress(Library.Handle, Name_)));
    if (fn == nullptr) {
      throw EIdWS2StubError(StubErrorMessage(
          std::string("Error on call Winsock2 library function ") + Name_, ::GetLastError()));
    }
    Fn_.store(fn, std::memory_order_release);
    return fn;
  }

  // Called only from ResetEntries, under Library.Lock, before the library is freed.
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

// The process's binding of the library: made at the first call, and at
// process exit WSACleanup when started, then the library goes.
struct TBinding {
  TBinding() = default;
  // WSACleanup runs before the lock is taken because Get locks Library.Lock itself, and std::mutex
  // is not recursive.
  ~TBinding() {
    try {
      if (Started.load()) Cleanup.Get(Library)();
    } catch (...) {
      // Nothing to report at exit.
    }
    const std::scoped_lock lock(Library.Lock);
    // Cached pointers are cleared before FreeLibrary, so no call can reach an address in the
    // unloaded module.
    ResetEntries();
    if (Library.Handle != nullptr) ::FreeLibrary(Library.Handle);
    Library.Handle = nullptr;
    Started.store(false);
  }
  TBinding(const TBinding&) = delete;
  TBinding& operator=(const TBinding&) = delete;

  // Lists every TEntry member; one left out here would keep its pointer after the library is
  // freed.
  void ResetEntries() {
    Startup.Reset();
    Cleanup.Reset();
    Socket.Reset();
    Bind.Reset();
    Connect.Reset();
    GetSockName.Reset();
    SetSockOpt.Reset();
    Select.Reset();
    RecvFrom.Reset();
    SendTo.Reset();
    Shutdown.Reset();
    CloseSocket.Reset();
    GetHostByName.Reset();
    GetLastError.Reset();
    Htons.Reset();
    Ntohs.Reset();
    Ioctl.Reset();
  }

  TLibrary Library;
  std::atomic<bool> Started{false};
  TEntry<TStartup> Startup{"WSAStartup"};
  TEntry<TCleanup> Cleanup{"WSACleanup"};
  TEntry<TSocket> Socket{"socket"};
  TEntry<TBind> Bind{"bind"};
  // connect has the same signature as bind, so it reuses that pointer type.
  TEntry<TBind> Connect{"connect"};
  TEntry<TGetSockName> GetSockName{"getsockname"};
  TEntry<TSetSockOpt> SetSockOpt{"setsockopt"};
  TEntry<TSelect> Select{"select"};
  TEntry<TRecvFrom> RecvFrom{"recvfrom"};
  TEntry<TSendTo> SendTo{"sendto"};
  TEntry<TShutdown> Shutdown{"shutdown"};
  TEntry<TCloseSocket> CloseSocket{"closesocket"};
  TEntry<TGetHostByName> GetHostByName{"gethostbyname"};
  TEntry<TGetLastError> GetLastError{"WSAGetLastError"};
  TEntry<TShortSwap> Htons{"htons"};
  TEntry<TShortSwap> Ntohs{"ntohs"};
  TEntry<TIoctl> Ioctl{"WSAIoctl"};
};

// A function-local static is built on its first call, with thread-safe initialisation, and is
// destroyed at exit.
TBinding& Binding() {
  static TBinding binding;
  return binding;
}

}  // namespace

std::string StubErrorMessage(const std::string& Title, unsigned long Code) {
  if (Code == 0) return Title;
  wchar_t* text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
  // text, which is why the buffer is released with LocalFree.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, Code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // When the system has no text for Code, the result is Title followed by ": " and nothing more.
  std::string reason = length > 0 && text != nullptr ? Narrow(text) : std::string();
  if (text != nullptr) ::LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  return Title + ": " + reason;
}

void Startup() {
  TBinding& binding = Binding();
  if (binding.Started.load(std::memory_order_acquire)) return;
  {
    // Loading needs only the library lock; a handle left by an earlier call whose WSAStartup
    // failed is reused, not loaded again.
    const std::scoped_lock lock(binding.Library.Lock);
    if (binding.Library.Handle == nullptr) {
      binding.Library.Handle = ::LoadLibraryW(kLibraryName);
      if (binding.Library.Handle == nullptr) {
        throw EIdWS2StubError(
            StubErrorMessage("Error on loading Winsock2 library (WS2_32.DLL)", ::GetLastError()));
      }
    }
  }
  static std::mutex startLock;  // one WSAStartup at a time; the flag decides
  const std::scoped_lock lock(startLock);
  // Checked again under startLock, so of two threads that both saw Started false only one runs
  // WSAStartup.
  if (binding.Started.load()) return;
  WSADATA data{};
  // On failure Started stays false and the library stays loaded, so the next Startup retries only
  // WSAStartup.
  if (binding.Startup.Get(binding.Library)(kVersion, &data) != 0) {
    throw EIdStackInitializationFailed();
  }
  binding.Started.store(true, std::memory_order_release);
}

bool Started() {
  return Binding().Started.load(std::memory_order_acquire);
}

// Each wrapper looks up its entry point at its first call and throws EIdWS2StubError while the
// library is not loaded or lacks the name.
SOCKET socket(int Af, int Type, int Protocol) {
  return Binding().Socket.Get(Binding().Library)(Af, Type, Protocol);
}
int bind(SOCKET S, const sockaddr* Name, int NameLength) {
  return Binding().Bind.Get(Binding().Library)(S, Name, NameLength);
}
int connect(SOCKET S, const sockaddr* Name, int NameLength) {
  return Binding().Connect.Get(Binding().Library)(S, Name, NameLength);
}
int getsockname(SOCKET S, sockaddr* Name, int* NameLength) {
  return Binding().GetSockName.Get(Binding().Library)(S, Name, NameLength);
}
int setsockopt(SOCKET S, int Level, int Option, const char* Value, int Length) {
  return Binding().SetSockOpt.Get(Binding().Library)(S, Level, Option, Value, Length);
}
int select(int Count, fd_set* Read, fd_set* Write, fd_set* Error, const timeval* Timeout) {
  return Binding().Select.Get(Binding().Library)(Count, Read, Write, Error, Timeout);
}
int recvfrom(SOCKET S, char* Buffer, int Length, int Flags, sockaddr* From, int* FromLength) {
  return Binding().RecvFrom.Get(Binding().Library)(S, Buffer, Length, Flags, From, FromLength);
}
int sendto(SOCKET S, const char* Buffer, int Length, int Flags, const sockaddr* To, int ToLength) {
  return Binding().SendTo.Get(Binding().Library)(S, Buffer, Length, Flags, To, ToLength);
}
int shutdown(SOCKET S, int How) {
  return Binding().Shutdown.Get(Binding().Library)(S, How);
}
int closesocket(SOCKET S) {
  return Binding().CloseSocket.Get(Binding().Library)(S);
}
hostent* gethostbyname(const char* Name) {
  return Binding().GetHostByName.Get(Binding().Library)(Name);
}
int WSAIoctl(SOCKET S, DWORD Code, void* In, DWORD InLength, void* Out, DWORD OutLength,
             DWORD* Returned) {
  // No overlapped structure or completion routine is passed, so only the non-overlapped form of
  // WSAIoctl can be reached through this wrapper.
  return Binding().Ioctl.Get(Binding().Library)(S, Code, In, InLength, Out, OutLength, Returned,
                                                nullptr, nullptr);
}
// This too is a looked-up entry, so reading the last error can itself throw while the library is
// not loaded.
int WSAGetLastError() {
  return Binding().GetLastError.Get(Binding().Library)();
}
u_short htons(u_short Value) {
  return Binding().Htons.Get(Binding().Library)(Value);
}
u_short ntohs(u_short Value) {
  return Binding().Ntohs.Get(Binding().Library)(Value);
}

}  // namespace pallador::IdWinSock2
