#include "quorin/platform/sim/sim_loop.h"

namespace quorin::platform::sim {

std::expected<int, std::string> SimLoop::run(const std::function<std::expected<void, std::string>()>& setup) {
  {
    std::lock_guard lock(m_);
    ui_thread_ = std::this_thread::get_id();
    running_ = true;
  }
  auto done = [&] {
    std::lock_guard lock(m_);
    running_ = false;
  };
  if (auto r = setup(); !r) {
    done();
    return std::unexpected(r.error());
  }
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(m_);
      cv_.wait(lock, [&] { return exit_code_ || !queue_.empty() || exit_when_idle_; });
      if (exit_code_) break;
      if (queue_.empty()) {
        exit_code_ = 0;  // idle, and asked to end when idle
        break;
      }
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
  done();
  return *exit_code_;
}

void SimLoop::post(std::function<void()> task) {
  {
    std::lock_guard lock(m_);
    queue_.push_back(std::move(task));
  }
  cv_.notify_all();
}

void SimLoop::exit(int code) {
  {
    std::lock_guard lock(m_);
    if (!exit_code_) exit_code_ = code;
  }
  cv_.notify_all();
}

void SimLoop::run_on_ui(std::function<void()> task) {
  bool post_it;
  {
    std::lock_guard lock(m_);
    post_it = running_ && std::this_thread::get_id() != ui_thread_;
  }
  if (post_it)
    post(std::move(task));
  else
    task();
}

bool SimLoop::running() const {
  std::lock_guard lock(m_);
  return running_;
}

std::optional<int> SimLoop::exit_code() const {
  std::lock_guard lock(m_);
  return exit_code_;
}

}  // namespace quorin::platform::sim
