#pragma once
// Injectable wall and monotonic clocks, so time-dependent rules are tested without sleeping.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace quorin {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::uint64_t now_ms() const = 0;  // wall clock, milliseconds since the Unix epoch
  virtual std::chrono::steady_clock::time_point monotonic() const = 0;
  static Clock& system();
};

class SystemClock final : public Clock {
 public:
  std::uint64_t now_ms() const override;
  std::chrono::steady_clock::time_point monotonic() const override { return std::chrono::steady_clock::now(); }
};

// A clock that moves only when told to.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::uint64_t wall_ms = 1'700'000'000'000) : wall_(wall_ms) {}
  std::uint64_t now_ms() const override { return wall_.load(); }
  std::chrono::steady_clock::time_point monotonic() const override {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(mono_.load()));
  }
  void advance(std::chrono::milliseconds d) {
    wall_ += static_cast<std::uint64_t>(d.count());
    mono_ += d.count();
  }
  void set_wall(std::uint64_t ms) { wall_ = ms; }

 private:
  std::atomic<std::uint64_t> wall_;
  std::atomic<std::int64_t> mono_{1'000'000};
};

}  // namespace quorin
