#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "quorin/platform/threads.h"

namespace quorin::platform {

namespace {
void* trampoline(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

// The kernel's sched_attr, as far as the fair policy reads it.
struct SchedAttr {
  std::uint32_t size;
  std::uint32_t policy;
  std::uint64_t flags;
  std::int32_t nice;
  std::uint32_t priority;
  std::uint64_t runtime;  // the fair policy's slice; 0 is the default
  std::uint64_t deadline;
  std::uint64_t period;
};

// The fair policy with the thread's own niceness kept, and the given slice.
void set_slice(std::uint64_t nanoseconds) {
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, 0);
  if (errno != 0) return;
  SchedAttr attr{sizeof(SchedAttr), SCHED_OTHER, 0, nice, 0, nanoseconds, 0, 0};
  ::syscall(SYS_sched_setattr, 0, &attr, 0);
}

// A millisecond, against the default of about three: a woken thread goes ahead of threads that run
// long, while the program's own longer work is not switched out at every turn (the shortest slice
// the kernel grants, a tenth of this, made the slowest dictations slower).
constexpr std::uint64_t kShortSlice = 1'000'000;
}  // namespace

bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool ok = pthread_attr_setstacksize(&attr, stack_bytes) == 0;
  pthread_t thread{};
  ok = ok && pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&work)) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) return false;
  pthread_join(thread, nullptr);
  return true;
}

void name_current_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

int usable_processors() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return CPU_COUNT(&set);
}

void prefer_short_slices() { set_slice(kShortSlice); }

void use_default_slices() { set_slice(0); }

}  // namespace quorin::platform
