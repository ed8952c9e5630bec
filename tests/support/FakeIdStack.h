#pragma once

// A socket stack without sockets, for tests of the faults that real sockets
// show only with root and network namespaces: an address that is not there
// (10049), a network that is down (10050), an address in use (10048), a send
// that fails. FakeIdStack.cpp defines CreateIdStack and PlatformResolveIPv4,
// so a test program links it in place of the OS stack (it sets
// PALLADOR_FAKE_SOCKET_STACK, see net/CMakeLists.txt) and product code runs
// unchanged on top of it.
//
// Every stack object CreateIdStack makes works on the one TFakeNetwork of the
// process, which tests script per local address and read back afterwards. A
// socket is an eventfd that is readable while datagrams are queued for it, so
// the listener's wait (and its wake-up event) behave as on a real stack.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "net/IdStack.h"

namespace pallador::testsupport {

class TFakeIdStack;  // the stack over this network (FakeIdStack.cpp)

// One stack call: Name is "socket", "bind", "setsockopt", "sendto",
// "recvfrom", "shutdown", "closesocket" or "gethostbyname". IP and Port are the
// local address of the socket (for bind the address asked for); for sendto,
// To is the destination. For gethostbyname, To is the name and IP the address
// found. Error is the socket error number the call failed with, 0 when it did
// not.
struct TFakeCall {
  std::string Name;
  std::string IP;
  int Port = 0;
  std::string To;
  int Option = 0;  // setsockopt: the option (Id_SO_BROADCAST, ...)
  int Error = 0;
};

struct TFakeDatagram {
  std::string FromIP;
  int FromPort = 0;
  std::string ToIP;
  int ToPort = 0;
  std::vector<std::uint8_t> Bytes;
};

// Thread: any; one lock guards it. Addresses are dotted decimal as bound
// ("10.0.0.1"); every address is the machine's own and up unless scripted.
// The machine's list of addresses holds those bound and those scripted.
class TFakeNetwork {
 public:
  static TFakeNetwork& Get();

  // Forgets scripts, records and queued datagrams; sockets still open stay.
  void Reset();

  // bind to IP fails with Error (0: binds again).
  void FailBind(const std::string& IP, int Error);
  // sendto from a socket bound to IP fails with Error (0: sends again).
  void FailSend(const std::string& IP, int Error);
  // What the stack says of the next hop towards ToIP (default Unknown).
  void SetNextHop(const std::string& ToIP, TIdNextHop State);
  // The interface of IP reads down (not up, no carrier), or up again.
  void SetLinkDown(const std::string& IP, bool Down);
  // IP sits on the interface Name with Index (a real one, no longer the
  // loopback-like interface every other address shares): a re-plugged adapter
  // keeps its name and gets a new index, a moved address a new name.
  void SetInterface(const std::string& IP, const std::string& Name, unsigned Index);
  // Queues a datagram for the socket bound to (ToIP, ToPort); false when
  // none is bound there.
  bool Feed(const std::string& ToIP, int ToPort, std::vector<std::uint8_t> Bytes,
            const std::string& FromIP, int FromPort);

  std::vector<TFakeCall> Calls() const;
  int CountCalls(std::string_view Name, const std::string& IP) const;
  std::vector<TFakeDatagram> Sent() const;            // every datagram a sendto put out
  int NextHopQueries(const std::string& ToIP) const;  // NextHopState calls for ToIP
  int OpenSockets() const;

 private:
  friend class TFakeIdStack;

  struct TSocket {
    std::string IP;  // empty until bound
    int Port = 0;
    bool ReuseAddress = false;
    bool Broadcast = false;
    std::vector<TFakeDatagram> Queue;  // oldest first
  };
  struct TScript {
    int BindError = 0;
    int SendError = 0;
    bool LinkDown = false;
    std::string Interface;  // empty: the shared loopback-like interface
    unsigned InterfaceIndex = 0;
  };
  mutable std::mutex Lock;
  std::map<int, TSocket> Sockets;              // by descriptor
  std::map<std::string, TScript> Scripts;      // by local address
  std::map<std::string, TIdNextHop> NextHops;  // by destination
  std::map<std::string, int> HopQueries;       // by destination
  std::vector<TFakeCall> Records;
  std::vector<TFakeDatagram> Outgoing;
  int NextEphemeralPort = 49152;

  // Queues Datagram for the socket bound to its destination; under Lock.
  bool DeliverLocked(const TFakeDatagram& Datagram);
};

}  // namespace pallador::testsupport
