#pragma once
// The clock of the dictation's timing (the tap of a hold, how long a stop waits for the page's
// capture) and of the waits between a hold's polls. The program's is the steady clock with the
// shell's scheduler; a test's moves only when the test advances it, so its holds need no sleep.
#include <chrono>
#include <functional>
#include <utility>

#include "shell/core/scheduler.h"

namespace quorin::desktop {

class SessionClock {
 public:
  virtual ~SessionClock() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
  // Runs `task` once `delay` has passed on this clock.
  virtual void after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

class SteadySessionClock final : public SessionClock {
 public:
  explicit SteadySessionClock(Scheduler& scheduler) : scheduler_(scheduler) {}
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
  void after(std::chrono::milliseconds delay, std::function<void()> task) override {
    scheduler_.after(delay, std::move(task));
  }

 private:
  Scheduler& scheduler_;
};

}  // namespace quorin::desktop
