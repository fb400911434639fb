#pragma once
// Work to run later on one thread of its own: the end of a timed notice, the quit's fallback, the
// polls of a held shortcut. Owned by the shell, so nothing scheduled outlives the state it uses;
// what is still due when it ends is dropped.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace quorin::desktop {

class Scheduler {
 public:
  using Clock = std::chrono::steady_clock;

  Scheduler() : thread_([this](std::stop_token stop) { run(stop); }) {}
  ~Scheduler() {
    thread_.request_stop();
    wake_.notify_all();
  }
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  void after(std::chrono::milliseconds delay, std::function<void()> task) {
    {
      std::lock_guard lock(m_);
      due_.emplace(std::pair{Clock::now() + delay, next_++}, std::move(task));
    }
    wake_.notify_all();
  }

 private:
  void run(std::stop_token stop) {
    std::unique_lock lock(m_);
    while (!stop.stop_requested()) {
      if (due_.empty()) {
        wake_.wait(lock, stop, [&] { return !due_.empty(); });
        continue;
      }
      auto first = due_.begin();
      if (auto key = first->first; key.first > Clock::now()) {
        // Wakes early only for work due sooner.
        wake_.wait_until(lock, stop, key.first, [&] { return due_.begin()->first < key; });
        continue;
      }
      auto task = std::move(first->second);
      due_.erase(first);
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex m_;
  std::condition_variable_any wake_;
  std::map<std::pair<Clock::time_point, std::uint64_t>, std::function<void()>> due_;
  std::uint64_t next_{0};
  std::jthread thread_;  // last: started once the rest exists, joined first
};

}  // namespace quorin::desktop
