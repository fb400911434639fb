#pragma once
// The simulated event loop: tasks run one by one on the thread that called run().
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace quorin::platform::sim {

class SimLoop {
 public:
  // `exit_when_idle`: run() returns 0 once setup is done and nothing is queued.
  explicit SimLoop(bool exit_when_idle) : exit_when_idle_(exit_when_idle) {}

  std::expected<int, std::string> run(const std::function<std::expected<void, std::string>()>& setup);
  void post(std::function<void()> task);
  void exit(int code);
  // On the loop's thread while it runs (queued from other threads), else on the caller's.
  void run_on_ui(std::function<void()> task);

  bool running() const;
  std::optional<int> exit_code() const;

 private:
  const bool exit_when_idle_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::optional<int> exit_code_;
  bool running_{false};
  std::thread::id ui_thread_;
};

}  // namespace quorin::platform::sim
