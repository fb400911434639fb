#pragma once
// The process-wide counter of durable local changes. Stores raise it after a write; the
// background synchronisation waits on it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>

namespace quorin::api {

class ChangeSignal {
 public:
  void raise();
  std::uint64_t value() const;
  // Waits until the counter differs from `seen`; answers the counter (equal to `seen` when
  // stopped or timed out).
  std::uint64_t wait_past(std::uint64_t seen, std::stop_token stop,
                          std::optional<std::chrono::steady_clock::duration> timeout = std::nullopt);

 private:
  mutable std::mutex m_;
  std::condition_variable_any cv_;
  std::uint64_t value_{0};
};

}  // namespace quorin::api
