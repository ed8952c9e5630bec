#include "platform/ShortSlice.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace pallador {
namespace {

// The shortest time slice the scheduler grants a normal thread (Linux 6.12+).
constexpr std::uint64_t kShortSliceNs = 100'000;

}  // namespace

void AskForShortSlice() noexcept {
  // The kernel's struct sched_attr, first version, field for field (its
  // header clashes with the C library's sched.h).
  struct TSchedAttr {
    std::uint32_t Size;
    std::uint32_t Policy;
    std::uint64_t Flags;
    std::int32_t Nice;
    std::uint32_t Priority;
    std::uint64_t Runtime;  // a normal thread's slice
    std::uint64_t Deadline;
    std::uint64_t Period;
  };
  static_assert(sizeof(TSchedAttr) == 48);
  TSchedAttr attr{};
  attr.Size = sizeof attr;
  attr.Policy = SCHED_OTHER;
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, 0);  // the thread's own (Linux: per thread)
  attr.Nice = errno == 0 ? nice : 0;
  attr.Runtime = kShortSliceNs;
  syscall(SYS_sched_setattr, 0, &attr, 0U);
}

}  // namespace pallador
