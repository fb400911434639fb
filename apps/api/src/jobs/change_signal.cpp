#include "jobs/change_signal.h"

namespace quorin::api {

void ChangeSignal::raise() {
  {
    std::lock_guard lock(m_);
    ++value_;
  }
  cv_.notify_all();
}

std::uint64_t ChangeSignal::value() const {
  std::lock_guard lock(m_);
  return value_;
}

std::uint64_t ChangeSignal::wait_past(std::uint64_t seen, std::stop_token stop,
                                      std::optional<std::chrono::steady_clock::duration> timeout) {
  std::unique_lock lock(m_);
  auto changed = [&] { return value_ != seen; };
  if (timeout)
    cv_.wait_for(lock, stop, *timeout, changed);
  else
    cv_.wait(lock, stop, changed);
  return value_;
}

}  // namespace quorin::api
