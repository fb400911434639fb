#pragma once
// One dictation's latency attempt as the registry holds it: its timed events, in order, and its
// allow-listed details.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "lib/uuid.h"

namespace quorin::api {

using MonotonicTime = std::chrono::steady_clock::time_point;

inline constexpr std::size_t kMaxLatencyAttempts = 64;
inline constexpr std::size_t kMaxLatencyEvents = 256;
inline constexpr std::size_t kMaxLatencyDetails = 32;

struct LatencyEvent {
  std::string_view stage;  // static text
  std::uint64_t elapsed_ms{0};
  bool operator==(const LatencyEvent&) const = default;
};

// At most kMaxLatencyEvents events in non-decreasing time order. Once full, an append overwrites
// the oldest slot, so a steady stream of marks allocates nothing.
class LatencyEvents {
 public:
  std::size_t size() const { return buf_.size(); }
  bool empty() const { return buf_.empty(); }
  const LatencyEvent& operator[](std::size_t i) const { return buf_[(head_ + i) % buf_.size()]; }
  const LatencyEvent& front() const { return (*this)[0]; }

  void append(LatencyEvent event);
  // Inserted after every event whose time is not later; the oldest goes when full.
  void insert_in_order(LatencyEvent event);
  // Keeps the events `keep` accepts, in their order.
  template <class P>
  void retain_if(P keep) {
    linearize();
    std::erase_if(buf_, [&](const LatencyEvent& e) { return !keep(e); });
  }
  std::vector<LatencyEvent> to_vector() const;

 private:
  void linearize();
  std::vector<LatencyEvent> buf_;
  std::size_t head_{0};  // index of the oldest event once the buffer is full
};

// Detail values: texts are views of their allow-listed constants, so nothing is copied.
using LatencyDetailValue = std::variant<std::uint64_t, bool, std::string_view>;

struct LatencyAttempt {
  MonotonicTime start;
  std::optional<std::uint64_t> stop_elapsed_ms;
  LatencyEvents events;
  std::vector<std::pair<std::string_view, LatencyDetailValue>> details;  // ascending by name

  const LatencyDetailValue* detail(std::string_view name) const;
};

using LatencyTable = std::unordered_map<Uuid, LatencyAttempt>;

}  // namespace quorin::api
