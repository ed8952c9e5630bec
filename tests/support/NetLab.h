#pragma once

// Network namespaces for tests of two networks, broadcast and interface faults.
// A TNetLab creates uniquely named namespaces joined by veth pairs, runs code
// inside one of them on a dedicated thread (setns only moves that thread), and
// deletes everything it made when it goes, also when a test fails. Namespaces
// left behind by a test process that crashed are deleted by the next TNetLab.
// Needs root; NetLabUnavailable() says why a test has to skip.
//
// Sockets keep the namespace they were created in, so a socket or server made
// inside RunIn (a TUDPPeer of support/UDPPeer.h with EPeerNet::Namespace, a
// TFrameTap of support/FrameTap.h) can be used, and waited on, from any thread afterwards.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/UDPPeer.h"
#include "support/Wait.h"

namespace pallador::testsupport {

// Runs a shell command; returns its standard output, or throws with the
// command when it fails.
inline std::string RunCommand(const std::string& Command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((Command + " 2>&1").c_str(), "r"), ::pclose);
  if (!pipe) throw std::runtime_error("cannot run: " + Command);
  std::string output;
  char chunk[512];
  while (std::fgets(chunk, sizeof chunk, pipe.get()) != nullptr) output += chunk;
  const int status = ::pclose(pipe.release());
  if (status != 0)
    throw std::runtime_error("failed (" + std::to_string(status) + "): " + Command + "\n" + output);
  return output;
}

// Empty when namespaces can be built here; otherwise the reason to skip.
inline std::string NetLabUnavailable() {
  if (::geteuid() != 0) return "network namespace tests need root";
  if (std::system("ip -V >/dev/null 2>&1") != 0) return "the ip tool (iproute2) is missing";
  return {};
}

class TNetLab {
 public:
  TNetLab()
      : Prefix_(kPrefix + std::to_string(::getpid()) + "-" + std::to_string(NextLab()) + "-") {
    ReapStale();
  }
  ~TNetLab() {
    for (auto it = Namespaces_.rbegin(); it != Namespaces_.rend(); ++it) {
      std::system(("ip netns del " + *it + " >/dev/null 2>&1").c_str());
    }
  }
  TNetLab(const TNetLab&) = delete;
  TNetLab& operator=(const TNetLab&) = delete;

  // A new namespace with loopback up and IPv6 off (no stray router
  // solicitations on the links); returns its full name.
  std::string AddNamespace(const std::string& Role) {
    const std::string name = Prefix_ + Role;
    RunCommand("ip netns add " + name);
    Namespaces_.push_back(name);
    RunCommand("ip -n " + name + " link set lo up");
    RunCommand("ip netns exec " + name + " sysctl -qw net.ipv6.conf.all.disable_ipv6=1");
    RunCommand("ip netns exec " + name + " sysctl -qw net.ipv6.conf.default.disable_ipv6=1");
    return name;
  }

  // A veth pair made directly inside the two namespaces, both ends up.
  void AddVeth(const std::string& NsA, const std::string& IfA, const std::string& NsB,
               const std::string& IfB) {
    RunCommand("ip link add " + IfA + " netns " + NsA + " type veth peer name " + IfB + " netns " +
               NsB);
    Ip(NsA, "link set " + IfA + " up");
    Ip(NsB, "link set " + IfB + " up");
  }

  // `ip -n <Ns> <Args>`; returns its output.
  std::string Ip(const std::string& Ns, const std::string& Args) {
    return RunCommand("ip -n " + Ns + " " + Args);
  }

  // Waits until `ip link show` of the interface contains Text, e.g. "state UP"
  // (a link's operational state follows its carrier a moment later).
  bool WaitLink(const std::string& Ns, const std::string& Interface, const std::string& Text,
                std::chrono::milliseconds Timeout = std::chrono::seconds(5)) {
    return WaitUntil(
        [&] { return Ip(Ns, "link show dev " + Interface).find(Text) != std::string::npos; },
        Timeout);
  }

  // Runs Fn on a new thread that has joined the namespace, and waits for it.
  // An exception from Fn is rethrown here.
  void RunIn(const std::string& Ns, const std::function<void()>& Fn) {
    std::exception_ptr error;
    std::thread worker([&] {
      try {
        const int fd = ::open(("/run/netns/" + Ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw std::runtime_error("cannot open namespace " + Ns);
        const int joined = ::setns(fd, CLONE_NEWNET);
        ::close(fd);
        if (joined != 0) throw std::runtime_error("cannot join namespace " + Ns);
        Fn();
      } catch (...) {
        error = std::current_exception();
      }
    });
    worker.join();
    if (error) std::rethrow_exception(error);
  }

 private:
  static constexpr const char* kPrefix = "pallador-";

  static int NextLab() {
    static std::atomic<int> next{0};
    return next++;
  }

  // Namespaces of test processes that no longer run (a crash skips destructors).
  static void ReapStale() {
    std::istringstream list(RunCommand("ip netns list"));
    std::string line;
    const std::string prefix = kPrefix;
    while (std::getline(list, line)) {
      const std::string name = line.substr(0, line.find(' '));
      if (name.rfind(prefix, 0) != 0) continue;
      const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
      if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) == 0) continue;
      std::system(("ip netns del " + name + " >/dev/null 2>&1").c_str());
    }
  }

  std::string Prefix_;
  std::vector<std::string> Namespaces_;
};

}  // namespace pallador::testsupport
