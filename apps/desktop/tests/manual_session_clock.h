#pragma once
// A session clock that moves only when the test advances it: what waits on it runs then, in order
// and on the test's thread, so a test holds a shortcut for as long as it says without sleeping.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "shell/session/session_clock.h"

namespace quorin::desktop::testing {

class ManualSessionClock final : public SessionClock {
 public:
  using Time = std::chrono::steady_clock::time_point;

  Time now() const override {
    std::lock_guard lock(m_);
    return now_;
  }
  void after(std::chrono::milliseconds delay, std::function<void()> task) override {
    std::lock_guard lock(m_);
    due_.emplace(std::pair{now_ + delay, next_++}, std::move(task));
  }
  // Moves the clock on by `by`, running what falls due meanwhile, each at its own time.
  void advance(std::chrono::milliseconds by) {
    std::unique_lock lock(m_);
    const Time end = now_ + by;
    while (!due_.empty() && due_.begin()->first.first <= end) {
      auto first = due_.begin();
      now_ = first->first.first;
      auto task = std::move(first->second);
      due_.erase(first);
      lock.unlock();
      task();
      lock.lock();
    }
    now_ = end;
  }
  // The tasks waiting for their time.
  std::size_t waiting() const {
    std::lock_guard lock(m_);
    return due_.size();
  }

 private:
  mutable std::mutex m_;
  Time now_{std::chrono::hours(1)};
  std::map<std::pair<Time, std::uint64_t>, std::function<void()>> due_;
  std::uint64_t next_{0};
};

}  // namespace quorin::desktop::testing
