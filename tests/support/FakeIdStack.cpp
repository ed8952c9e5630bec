/*
 * Stands in for the OS socket stack: TFakeIdStack implements TIdStack over one process-wide
 * TFakeNetwork, and CreateIdStack hands it out. Each socket is a nonblocking eventfd in semaphore
 * mode whose count tracks its queued datagrams, so select polls real descriptors beside a wake
 * descriptor, and recvfrom pops the queue and takes one count. A send copies the datagram to every
 * socket whose port and address match, and logs it in Outgoing; calls such as bind, sendto and
 * closesocket also append a TFakeCall record. Tests script failures, next hops, interfaces and
 * link state for each address.
 */
#include "support/FakeIdStack.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "net/IdException.h"
#include "net/IdHostLookup.h"
#include "net/IdSocketErrors.h"
#include "net/IdStack.h"

namespace pallador {

namespace testsupport {

namespace {

// The per-thread code that WSGetLastError returns, as the real stack keeps it for each thread.
thread_local int tLastError = 0;

// Returns -1, so an error path can store its code and report failure with one return Fail(code).
int Fail(int Error) {
  tLastError = Error;
  return -1;
}

// Port 0 passes here; in bind it means take the next ephemeral port.
bool ValidPort(int Port) {
  return Port >= 0 && Port <= 0xFFFF;
}

// The address as a real bind would read it back; raises EIdInvalidIPAddress
// for a text that is no address, as the real stack does.
std::string Dotted(const std::string& IP) {
  // Scripts and sockets are keyed by this text, so bind, send and lookups must all go through it
  // to compare equal. An empty IP stands for any address.
  return IP.empty() ? "0.0.0.0" : TIdStack::FormatIPv4(TIdStack::ParseIPv4(IP));
}

// Reads the option as an int only when exactly int-sized; any other length, or null, reads as 0,
// which setsockopt treats as off.
int IntValue(const void* Value, int Length) {
  int value = 0;
  if (Value != nullptr && Length == sizeof value) std::memcpy(&value, Value, sizeof value);
  return value;
}

}  // namespace

// Thread: any, as the real stack; every call takes the network's lock except
// the wait itself.
class TFakeIdStack final : public TIdStack {
 public:
  // Only datagram sockets with protocol 0 can be made; anything else sets the last error and
  // throws.
  TIdStackSocketHandle NewSocket(int SocketType, int Protocol) override {
    if (SocketType != Id_SOCK_DGRAM || Protocol != 0) {
      Fail(kWsaSocketTypeNotSupported);
      throw EIdInvalidSocket();
    }
    // Semaphore mode: readable while datagrams are queued, one read each.
    const int fd = ::eventfd(0, EFD_SEMAPHORE | EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) {
      Fail(kWsaNoBuffers);
      throw EIdInvalidSocket();
    }
    // The eventfd descriptor doubles as the socket handle and as its key in Sockets.
    TFakeNetwork& net = TFakeNetwork::Get();
    const std::scoped_lock lock(net.Lock);
    net.Sockets[fd] = {};
    net.Records.push_back({"socket", {}, 0, {}, 0, 0});
    return fd;
  }

  int bind(TIdStackSocketHandle Socket, int Port, const std::string& IP) override {
    const std::string address = Dotted(IP);
    TFakeNetwork& net = TFakeNetwork::Get();
    const std::scoped_lock lock(net.Lock);
    // The conflict check and the claim of the port happen under one lock, so two concurrent binds
    // cannot both take the same address and port.
    const int error = BindError(net, Socket, Port, address);
    net.Records.push_back({"bind", address, Port, {}, 0, error});
    if (error != 0) return Fail(error);
    TFakeNetwork::TSocket& socket = net.Sockets.at(Socket);
    socket.IP = address;
    // Port 0 takes NextEphemeralPort and advances it, so two such binds get consecutive ports.
    socket.Port = Port != 0 ? Port : net.NextEphemeralPort++;
    return 0;
  }

  int closesocket(TIdStackSocketHandle Socket) override {
    TFakeNetwork& net = TFakeNetwork::Get();
    const std::scoped_lock lock(net.Lock);
    const auto found = net.Sockets.find(Socket);
    if (found == net.Sockets.end()) {
      net.Records.push_back({"closesocket", {}, 0, {}, 0, kWsaNotSocket});
      return Fail(kWsaNotSocket);
    }
    net.Records.push_back({"closesocket", found->second.IP, found->second.Port, {}, 0, 0});
    net.Sockets.erase(found);
    ::close(Socket);
    return 0;
  }

  // Only recorded: the socket stays open and keeps its queue.
  int shutdown(TIdStackSocketHandle Socket, int /*How*/) override {
    TFakeNetwork& net = TFakeNetwork::Get();
    const std::scoped_lock lock(net.Lock);
    const auto found = net.Sockets.find(Socket);
    if (found == net.Sockets.end()) return Fail(kWsaNotSocket);
    net.Records.push_back({"shutdown", found->second.IP, found->second.Port, {}, 0, 0});
    return 0;
  }

  void getsockname(TIdStackSocketHandle Socket, std::string& IP, int& Port) override {
    TFakeNetwork& net = TFakeNetwork::Get();
    std::unique_lock lock(net.Lock);
    const auto found = net.Sockets.find(Socket);
    if (found == net.Sockets.end()) {
      lock.unlock();
      Fail(kWsaNotSocket);
      ThrowSocketError(kWsaNotSocket);
    }
    // A socket never bound reports its empty address as 0.0.0.0.
    IP = found->second.IP.empty() ? "0.0.0.0" : found->second.IP;
    Port = found->second.Port;
  }

  int setsockopt(TIdStackSocketHandle Socket, int Level, int Option, const void* Value,
                 int ValueLength) override {
    TFakeNetwork& net = TFakeNetwork::Get();
    const std::scoped_lock lock(net.Lock);
    const auto found = net.Sockets.find(Socket);
    // Broadcast and reuse-address are stored because Send and BindError read them; receive-buffer,
    // bind-to-device and unicast-interface are accepted and ignored; any other option fails with a
    // bad-protocol-option error. An unknown socket is still recorded, with an empty address.
    int error = 0;
    if (found == net.Sockets.end()) {
      error = kWsaNotSocket;
    } else if (Level == Id_SOL_SOCKET && Option == Id_SO_BROADCAST) {
      found->second.Broadcast = IntValue(Value, ValueLength) != 0;
    } else if (Level == Id_SOL_SOCKET && Option == Id_SO_REUSEADDR) {
      found->second.ReuseAddress = IntValue(Value, ValueLength) != 0;
    } else if (!(Level == Id_SOL_SOCKET &&
                 (Option == Id_SO_RCVBUF || Option == Id_SO_BINDTODEVICE)) &&
               !(Level == Id_IPPROTO_IP && Option == Id_IP_UNICAST_IF)) {
      error = kWsaBadProtocolOption;
    }
    const std::string ip = found != net.Sockets.end() ? found->second.IP : std::string();
    net.Records.push_back({"setsockopt", ip, 0, {}, Option, error});
    return error != 0 ? Fail(error) : 0;
  }

  // Filters Sockets in place down to the readable ones and returns their count. For example {5, 7}
  // with only 7 holding a datagram becomes {7} and returns 1. A wake on WakeFd alone returns 0
  // with Sockets emptied, the same as a timeout.
  int select(std::vector<TIdStackSocketHandle>& Sockets, int TimeoutMs, int WakeFd) override {
    if (Sockets.size() > static_cast<std::size_t>(kIdMaxSelectSockets)) {
      throw EIdStackSetSizeExceeded();
    }
    std::vector<pollfd> set;
    {
      TFakeNetwork& net = TFakeNetwork::Get();
      const std::scoped_lock lock(net.Lock);
      for (const TIdStackSocketHandle socket : Sockets) {
        if (net.Sockets.count(socket) == 0) return Fail(kWsaNotSocket);
        set.push_back({socket, POLLIN, 0});
      }
    }
    if (WakeFd >= 0) set.push_back({WakeFd, POLLIN, 0});
    // kIdWaitForever maps to poll's infinite -1; an interrupted poll is retried.
    const int timeout = TimeoutMs == kIdWaitForever ? -1 : TimeoutMs;
    int ready = 0;
    do {
      ready = ::poll(set.data(), static_cast<nfds_t>(set.size()), timeout);
    } while (ready < 0 && errno == EINTR);
    // WakeFd is appended last, so indexes below Sockets.size() line up with the sockets, and its
    // own readiness is never counted.
    if (ready < 0) return Fail(kWsaInvalidArgument);
    std::size_t readable = 0;
    for (std::size_t i = 0; i < Sockets.size(); ++i) {
      if ((set[i].revents & POLLIN) != 0) Sockets[readable++] = Sockets[i];
    }
    Sockets.resize(readable);
    return static_cast<int>(readable);
  }

  int recvfrom(TIdStackSocketHandle Socket, void* Buffer, int Length, int /*Flags*/,
               std::string& FromIP, int& FromPort) override {
    TFakeNetwork& net = TFakeNetwork::Get();
    const std::scoped_lock lock(net.Lock);
    const auto found = net.Sockets.find(Socket);
    if (found == net.Sockets.end()) return Fail(kWsaNotSocket);
    std::vector<TFakeDatagram>& queue = found->second.Queue;
    // An empty queue fails with would-block and leaves no record.
    if (queue.empty()) return Fail(kWsaWouldBlock);
    const TFakeDatagram datagram = std::move(queue.front());
    queue.erase(queue.begin());
    std::uint64_t one = 0;
    // Taking one count from the semaphore eventfd keeps it equal to the queue length, so select
    // sees the socket readable exactly while datagrams remain.
    [[maybe_unused]] const ssize_t taken = ::read(Socket, &one, sizeof one);
    const int size = static_cast<int>(datagram.Bytes.size());
    // As the real stack: a datagram longer than the buffer is consumed, never cut.
    const int error = Length < 0 ? kWsaInvalidArgument : size > Length ? kWsaMessageTooLong : 0;
    net.Records.push_back({"recvfrom", found->second.IP, found->second.Port, {}, 0, error});
    if (error != 0) return Fail(error);
    std::copy(datagram.Bytes.begin(), datagram.Bytes.end(), static_cast<std::uint8_t*>(Buffer));
    FromIP = datagram.FromIP;
    FromPort = datagram.FromPort;
    return size;
  }

  int sendto(TIdStackSocketHandle Socket, const void* Buffer, int Length, int /*Flags*/,
             const std::string& IP, int Port) override {
    return Send(Socket, Buffer, Length, IP, Port, {});
  }

  // As sendto, the datagram's source address being FromIP; scripted by it.
  int sendfrom(TIdStackSocketHandle Socket, const void* Buffer, int Length, int /*Flags*/,
               const std::string& IP, int Port, const std::string& FromIP,
               unsigned /*Interface*/) override {
    return Send(Socket, Buffer, Length, IP, Port, Dotted(FromIP));
  }

  int WSGetLastError() override { return tLastError; }

  // Names come from the resolver a test sets (SetHostResolver); without one
  // no name is found (PlatformResolveIPv4 below).
  std::string gethostbyname(const std::string& Host) override {
    std::string address;
    int error = 0;
    try {
      // The resolver runs outside the network lock. Only a socket error is recorded with its code
      // and rethrown; any other exception propagates unrecorded.
      address = CurrentHostResolver()(Host);
    } catch (const EIdSocketError& failure) {
      error = failure.SocketErrorCode;
    }
    {
      TFakeNetwork& net = TFakeNetwork::Get();
      const std::scoped_lock lock(net.Lock);
      net.Records.push_back({"gethostbyname", address, 0, Host, 0, error});
    }
    if (error != 0) {
      Fail(error);
      ThrowSocketError(error);
    }
    return address;
  }

  // A destination's next hop is as scripted (SetNextHop), Unknown otherwise.
  TIdNextHop NextHopState(TIdStackSocketHandle /*Socket*/, const std::string& IP) override {
    TFakeNetwork& net = TFakeNetwork::Get();
    const std::scoped_lock lock(net.Lock);
    // Both the count and the lookup use the dotted form, so SetNextHop and NextHopQueries must be
    // given addresses in that form to match.
    ++net.HopQueries[Dotted(IP)];
    const auto found = net.NextHops.find(Dotted(IP));
    return found == net.NextHops.end() ? TIdNextHop::Unknown : found->second;
  }

  // Every address is on one loopback-like interface unless a script puts it
  // on an interface of its own (SetInterface): only the pinned interface gets
  // broadcast companions. The up and carrier flags follow SetLinkDown.
  std::optional<TIdInterfaceAddress> InterfaceOfAddress(const std::string& IP) override {
    // Text that is not an address yields nullopt here, rather than Dotted's exception.
    if (!IsIPv4Text(IP)) return std::nullopt;
    TFakeNetwork& net = TFakeNetwork::Get();
    const std::scoped_lock lock(net.Lock);
    TIdInterfaceAddress found = DescribeLocked(net, Dotted(IP));
    // The description is looked up by the dotted form but reports the caller's own text as its
    // address.
    found.Address = IP;
    return found;
  }

  // The machine's addresses: those bound and those a script names.
  TIdInterfaceList InterfaceAddresses() override {
    TFakeNetwork& net = TFakeNetwork::Get();
    const std::scoped_lock lock(net.Lock);
    std::set<std::string> addresses;
    // The set drops duplicates, such as two sockets on one address, and yields the addresses in
    // sorted order.
    for (const auto& [fd, socket] : net.Sockets) addresses.insert(socket.IP);
    for (const auto& [address, script] : net.Scripts) addresses.insert(address);
    TIdInterfaceList found;
    for (const std::string& address : addresses) {
      if (address.empty() || address == "0.0.0.0" || address == kLimitedBroadcast) continue;
      found.push_back(DescribeLocked(net, address));
    }
    return found;
  }

 private:
  // FromIP empty: from the socket's own address.
  static int Send(TIdStackSocketHandle Socket, const void* Buffer, int Length,
                  const std::string& IP, int Port, const std::string& FromIP) {
    const std::string to = Dotted(IP);
    TFakeNetwork& net = TFakeNetwork::Get();
    const std::scoped_lock lock(net.Lock);
    const auto found = net.Sockets.find(Socket);
    if (found == net.Sockets.end()) return Fail(kWsaNotSocket);
    const TFakeNetwork::TSocket& socket = found->second;
    const std::string from = !FromIP.empty() ? FromIP : socket.IP.empty() ? "0.0.0.0" : socket.IP;
    int error = 0;
    // Checked in order: a bad length or port, then a failure scripted for the source address, then
    // a broadcast without permission. A failed send is recorded but neither delivered nor added to
    // Outgoing.
    if (Length < 0 || !ValidPort(Port)) {
      error = kWsaInvalidArgument;
    } else if (const auto script = net.Scripts.find(from);
               script != net.Scripts.end() && script->second.SendError != 0) {
      error = script->second.SendError;
    } else if (to == kLimitedBroadcast && !socket.Broadcast) {
      error = kWsaAccessDenied;  // as the kernel: no broadcast without the permission
    }
    net.Records.push_back({"sendto", from, socket.Port, to + ":" + std::to_string(Port), 0, error});
    if (error != 0) return Fail(error);
    const auto* bytes = static_cast<const std::uint8_t*>(Buffer);
    TFakeDatagram datagram{from, socket.Port, to, Port,
                           std::vector<std::uint8_t>(bytes, bytes + Length)};
    // Logged in Outgoing whether or not any socket received it; the sender's own socket gets a
    // copy if it matches the destination.
    net.DeliverLocked(datagram);
    net.Outgoing.push_back(std::move(datagram));
    return Length;
  }

  // Caller holds Net's lock. The default is interface fake0, index 1, loopback; a scripted
  // interface name gives its own index and clears Loopback. A down link clears both Up and
  // Running.
  static TIdInterfaceAddress DescribeLocked(const TFakeNetwork& Net, const std::string& Address) {
    const auto script = Net.Scripts.find(Address);
    const bool down = script != Net.Scripts.end() && script->second.LinkDown;
    TIdInterfaceAddress found;
    found.Name = "fake0";
    found.Index = 1;
    found.Address = Address;
    found.Up = !down;
    found.Running = !down;
    found.Loopback = true;
    if (script != Net.Scripts.end() && !script->second.Interface.empty()) {
      found.Name = script->second.Interface;
      found.Index = script->second.InterfaceIndex;
      found.Loopback = false;
    }
    return found;
  }

  // Checked in order: unknown socket, bad port, scripted failure, then another socket on the same
  // address and nonzero port.
  static int BindError(const TFakeNetwork& Net, TIdStackSocketHandle Socket, int Port,
                       const std::string& Address) {
    const auto found = Net.Sockets.find(Socket);
    if (found == Net.Sockets.end()) return kWsaNotSocket;
    if (!ValidPort(Port)) return kWsaInvalidArgument;
    if (const auto script = Net.Scripts.find(Address);
        script != Net.Scripts.end() && script->second.BindError != 0) {
      return script->second.BindError;
    }
    for (const auto& [fd, other] : Net.Sockets) {
      if (fd == Socket || other.IP != Address || other.Port != Port || Port == 0) continue;
      if (!(other.ReuseAddress && found->second.ReuseAddress)) return kWsaAddressInUse;
    }
    return 0;
  }
};

// A function-local static: one network, made on first use, shared by every stack and every test in
// the process.
TFakeNetwork& TFakeNetwork::Get() {
  static TFakeNetwork network;
  return network;
}

// Keeps the open sockets and the ephemeral port counter; it drains each eventfd and clears each
// queue, so nothing stays readable into the next test.
void TFakeNetwork::Reset() {
  const std::scoped_lock lock(Lock);
  Scripts.clear();
  NextHops.clear();
  HopQueries.clear();
  Records.clear();
  Outgoing.clear();
  for (auto& [fd, socket] : Sockets) {
    std::uint64_t count = 0;
    // Semaphore mode: each read takes one datagram's count, until none is left.
    while (::read(fd, &count, sizeof count) > 0) {
    }
    socket.Queue.clear();
  }
}

void TFakeNetwork::FailBind(const std::string& IP, int Error) {
  const std::scoped_lock lock(Lock);
  // Indexing creates the script entry if missing; bind looks it up by the dotted form, so IP
  // should be given in that form.
  Scripts[IP].BindError = Error;
}

void TFakeNetwork::FailSend(const std::string& IP, int Error) {
  const std::scoped_lock lock(Lock);
  Scripts[IP].SendError = Error;
}

void TFakeNetwork::SetNextHop(const std::string& ToIP, TIdNextHop State) {
  const std::scoped_lock lock(Lock);
  NextHops[ToIP] = State;
}

int TFakeNetwork::NextHopQueries(const std::string& ToIP) const {
  const std::scoped_lock lock(Lock);
  const auto found = HopQueries.find(ToIP);
  return found == HopQueries.end() ? 0 : found->second;
}

void TFakeNetwork::SetInterface(const std::string& IP, const std::string& Name, unsigned Index) {
  const std::scoped_lock lock(Lock);
  Scripts[IP].Interface = Name;
  Scripts[IP].InterfaceIndex = Index;
}

void TFakeNetwork::SetLinkDown(const std::string& IP, bool Down) {
  const std::scoped_lock lock(Lock);
  Scripts[IP].LinkDown = Down;
}

// Injects a datagram as if sent from FromIP:FromPort; it is not added to Outgoing. Returns false
// when no socket matches.
bool TFakeNetwork::Feed(const std::string& ToIP, int ToPort, std::vector<std::uint8_t> Bytes,
                        const std::string& FromIP, int FromPort) {
  const std::scoped_lock lock(Lock);
  return DeliverLocked({FromIP, FromPort, ToIP, ToPort, std::move(Bytes)});
}

bool TFakeNetwork::DeliverLocked(const TFakeDatagram& Datagram) {
  bool delivered = false;
  for (auto& [fd, socket] : Sockets) {
    if (socket.Port != Datagram.ToPort) continue;
    if (socket.IP != Datagram.ToIP && socket.IP != "0.0.0.0") continue;
    socket.Queue.push_back(Datagram);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
    delivered = true;
  }
  return delivered;
}

// Returns a copy taken under the lock, so a test can inspect it while other threads keep calling
// the stack.
std::vector<TFakeCall> TFakeNetwork::Calls() const {
  const std::scoped_lock lock(Lock);
  return Records;
}

int TFakeNetwork::CountCalls(std::string_view Name, const std::string& IP) const {
  const std::scoped_lock lock(Lock);
  return static_cast<int>(std::count_if(Records.begin(), Records.end(), [&](const TFakeCall& Call) {
    return Call.Name == Name && Call.IP == IP;
  }));
}

std::vector<TFakeDatagram> TFakeNetwork::Sent() const {
  const std::scoped_lock lock(Lock);
  return Outgoing;
}

int TFakeNetwork::OpenSockets() const {
  const std::scoped_lock lock(Lock);
  return static_cast<int>(Sockets.size());
}

}  // namespace testsupport

// In place of the OS stack's two (net/posix/IdStackPosix.cpp).
std::unique_ptr<TIdStack> CreateIdStack() {
  // Each call makes a new stack object, yet all share the one TFakeNetwork.
  return std::make_unique<testsupport::TFakeIdStack>();
}

// The fake network knows no names; a test that needs one sets a resolver.
std::string PlatformResolveIPv4(const std::string& /*Host*/) {
  TIdStack::ThrowSocketError(kWsaHostNotFound);
}

}  // namespace pallador
