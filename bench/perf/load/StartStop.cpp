/*
 * For each of --runs runs, times how long the program takes from fork to its first datagram, which
 * a receiver in the node namespace picks up. It also times how long the program takes from SIGTERM
 * to exit. The receiver is bound in the node namespace before the process switches to the bridge
 * namespace, which the forked child inherits. One JSON line is printed per run.
 */
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "bench/perf/load/LoadTools.h"

namespace pallador::perf {

namespace {

int PidFd(pid_t Pid) {
  // pidfd_open returns a descriptor that becomes readable when the process ends, or a negative
  // value on failure.
  return static_cast<int>(syscall(SYS_pidfd_open, Pid, 0));
}

// Waits for the child's end; -1 when it is still running at the deadline.
int WaitExit(pid_t Pid, int TimeoutMs) {
  const int pidFd = PidFd(Pid);
  if (pidFd >= 0) {
    pollfd p{pidFd, POLLIN, 0};
    // poll's result is not needed, because the WNOHANG waitpid below decides whether the child has
    // ended.
    poll(&p, 1, TimeoutMs);
    close(pidFd);
  }
  int status = 0;
  // Without a pidfd, waitpid blocks with no deadline.
  if (waitpid(Pid, &status, pidFd >= 0 ? WNOHANG : 0) != Pid) return -1;
  return status;
}

}  // namespace

// Starts the program in the bridge namespace with a receiver for its outputs
// in the node namespace; the time to the first datagram is its start, and the
// time from SIGTERM to its end its stop. One line per run.
int StartStop(const TArgs& Args) {
  const int bridgeFd = OpenNetns(Args.Required("bridge-ns"));
  const int nodeFd = OpenNetns(Args.Required("node-ns"));
  const std::string nodeIP = Args.Required("node-ip");
  const std::string program = Args.Required("program");
  const std::string log = Args.Text("log", "/dev/null");
  const int runs = std::clamp(static_cast<int>(Args.Number("runs", 5)), 1, 50);
  const int timeoutMs = static_cast<int>(Args.Number("timeout-ms", 5000));
  const auto settle = static_cast<std::int64_t>(Args.Number("settle-ms", 300) * 1e6);

  for (int run = 0; run < runs; ++run) {
    // setns changes the namespace of the calling thread only. A socket stays in the namespace it
    // was created in, so the receiver keeps listening in the node after the switch back.
    if (setns(nodeFd, CLONE_NEWNET) != 0) throw std::runtime_error("cannot enter the node");
    const int receiver = BoundSocket(nodeIP, kPort, SOCK_NONBLOCK);
    if (setns(bridgeFd, CLONE_NEWNET) != 0) throw std::runtime_error("cannot enter the bridge");

    const std::int64_t t0 = MonotonicNs();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      // The child is killed if the parent dies, so an aborted run leaves no program running.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // Removes the display and Qt platform settings from the child's environment.
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
      unsetenv("QT_QPA_PLATFORM");
      const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (out >= 0) {
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
      }
      // If exec fails, _exit(127) ends the child without running the parent's exit handlers or
      // flushing its stdio buffers.
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    double startMs = -1;
    pollfd p{receiver, POLLIN, 0};
    // startMs stays -1 when no datagram arrives within the timeout.
    if (poll(&p, 1, timeoutMs) == 1) startMs = static_cast<double>(MonotonicNs() - t0) / 1e6;
    // The program runs for the settle time before it is stopped.
    SleepUntilNs(MonotonicNs() + settle);

    const std::int64_t t2 = MonotonicNs();
    kill(pid, SIGTERM);
    int status = WaitExit(pid, timeoutMs);
    const double stopMs = static_cast<double>(MonotonicNs() - t2) / 1e6;
    // If the child is still running at the deadline, it is killed and reaped before the next run.
    if (status < 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    close(receiver);
    // exit is -1 for a run that timed out or a child ended by a signal.
    const int exitCode = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    char line[200];
    std::snprintf(line, sizeof line,
                  R"({"run": %d, "start_ms": %.3f, "stop_ms": %.3f, "exit": %d, "ended": %s})", run,
                  startMs, stopMs, exitCode, status >= 0 ? "true" : "false");
    Emit(line);
  }
  close(bridgeFd);
  close(nodeFd);
  return 0;
}

}  // namespace pallador::perf
