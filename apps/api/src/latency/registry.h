#pragma once
// The process-wide table of latency attempts: timed marks, counters and details of each
// dictation, keyed by its recording id. Every operation is fire-and-forget: it never fails its
// caller, never throws, holds the lock only for a little work in memory and drops in silence
// what it does not accept.
#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "latency/name.h"
#include "lib/clock.h"
#include "lib/guarded.h"
#include "lib/json.h"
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

class LatencyRegistry {
 public:
  explicit LatencyRegistry(const Clock& clock = Clock::system()) : clock_(&clock) {}

  // Tests hand in a fake clock; the clock must outlive its use.
  void use_clock(const Clock& clock) { clock_.store(&clock); }

  void mark(const Uuid& id, LatencyName name) noexcept;
  void open_attempt(const Uuid& id, LatencyName name, MonotonicTime instant) noexcept;
  void start_from_wall_clock(const Uuid& id, LatencyName name, double wall_ms) noexcept;
  void start_attempt(const Uuid& id, LatencyName name, MonotonicTime instant) noexcept;
  void count(const Uuid& id, std::string_view counter) noexcept;
  // One setter behind every form: the value is checked against the allow-list before the lock.
  void set_detail(const Uuid& id, std::string_view name, const json::Value& value) noexcept;
  void set_detail(const Uuid& id, std::string_view name, std::uint64_t value) noexcept;
  void set_text_detail(const Uuid& id, std::string_view name, std::string_view value) noexcept;
  void set_flag(const Uuid& id, std::string_view name, bool value) noexcept;

  // JSON null when the attempt is unknown or the registry is broken. The attempt is unchanged.
  json::Value delivery_report(const Uuid& id) noexcept;

  // Runs `f(table)` under the registry's lock; false when the registry is broken. A throw from
  // `f` breaks the registry for good.
  template <class F>
  bool with_table(F&& f) noexcept {
    return table_.with(std::forward<F>(f));
  }

 private:
  // Finds or opens the attempt (evicting the earliest start when full). `now` is the instant of
  // the call, read before the lock.
  static LatencyAttempt& open(LatencyTable& table, const Uuid& id, MonotonicTime now);
  void set_checked(const Uuid& id, std::string_view name, LatencyDetailValue value) noexcept;
  MonotonicTime now() const { return clock_.load()->monotonic(); }

  std::atomic<const Clock*> clock_;
  Guarded<LatencyTable> table_;
};

// The process's registry (the service object's).
LatencyRegistry& latency_registry();

// The operations on the process-wide registry.
void latency_mark(const Uuid& id, LatencyName name) noexcept;
void latency_open_attempt(const Uuid& id, LatencyName name, MonotonicTime instant) noexcept;
void latency_start_from_wall_clock(const Uuid& id, LatencyName name, double wall_ms) noexcept;
void latency_start_attempt(const Uuid& id, LatencyName name, MonotonicTime instant) noexcept;
void latency_count(const Uuid& id, std::string_view counter) noexcept;
// 32-bit values widen to this form.
void latency_set_detail(const Uuid& id, std::string_view name, std::uint64_t value) noexcept;
// Borrowed and owned texts alike: an accepted value is held as its allow-listed constant.
void latency_set_text_detail(const Uuid& id, std::string_view name, std::string_view value) noexcept;
// The JSON form: a text, a non-negative integer or a boolean, checked like the others.
// (A template so that plain texts never find it ambiguous.)
template <class J>
requires std::same_as<J, json::Value>
void latency_set_text_detail(const Uuid& id, std::string_view name, const J& value) noexcept {
  latency_registry().set_detail(id, name, value);
}
void latency_set_flag(const Uuid& id, std::string_view name, bool value) noexcept;
json::Value build_delivery_latency_report(const Uuid& id) noexcept;

}  // namespace quorin::api
