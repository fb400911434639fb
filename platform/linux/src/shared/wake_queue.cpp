#include "shared/wake_queue.h"

#include <fcntl.h>
#include <unistd.h>

namespace quorin::platform::linux_desktop {

WakeQueue::WakeQueue() { ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK); }

WakeQueue::~WakeQueue() {
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

bool WakeQueue::push(std::function<void()> job) {
  {
    std::lock_guard lock(m_);
    if (!open_) return false;
    jobs_.push_back(std::move(job));
  }
  wake();
  return true;
}

void WakeQueue::wake() {
  char b = 1;
  [[maybe_unused]] auto n = ::write(wake_[1], &b, 1);
}

void WakeQueue::run() {
  char buf[64];
  while (::read(wake_[0], buf, sizeof buf) > 0) {
  }
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(m_);
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

void WakeQueue::close() {
  std::lock_guard lock(m_);
  open_ = false;
}

}  // namespace quorin::platform::linux_desktop
