#pragma once
// The main page's dictation session as the shell follows it. The page owns the session; the shell
// keeps the page's last message and what it has itself sent on its way (a start not yet taken up,
// the target a held shortcut's release will stop, the mode chosen for the next capture).
//
// Lock order: `message_mutex` first; while it is held, the other members are taken one at a time
// (each has its own lock). No code takes `message_mutex` while holding another of them.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/json.h"
#include "lib/sync.h"
#include "lib/uuid.h"

namespace quorin::desktop {

using SteadyTime = std::chrono::steady_clock::time_point;

// A value behind a lock of its own, read and written whole.
template <class T>
class Locked {
 public:
  T get() const {
    std::lock_guard lock(m_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(m_);
    value_ = std::move(value);
  }
  // The value, leaving the default behind.
  T take() {
    std::lock_guard lock(m_);
    return std::exchange(value_, T{});
  }
  template <class F>
  auto with(F&& f) {
    std::lock_guard lock(m_);
    return f(value_);
  }

 private:
  mutable std::mutex m_;
  T value_{};
};

// The paste targets of the dictations (owned by the delivery area); unset members do nothing.
struct SessionTargets {
  std::function<void(const std::string&)> remember;  // the focused window becomes the session's target
  std::function<void(const std::string&)> forget;    // the session never reached capturing
  std::function<void(const std::string&)> captured;
  std::function<void(const std::string&)> canceled;
  std::function<bool(const std::string&)> delivered;  // its text has been pasted
};

inline constexpr std::size_t kMaxStopInstants = 8;

// The moments at which the recorder accepted each stop, read by the paste.
class StopInstants {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  // Only the first stop of a session counts; the oldest of more than eight goes.
  void add(const Uuid& session, Instant at);
  std::optional<Instant> find(const Uuid& session) const;

 private:
  mutable std::mutex m_;
  std::deque<std::pair<Uuid, Instant>> entries_;
};

// (epoch text, session id text): where a command is addressed.
using SessionAddress = std::pair<std::string, std::string>;

struct SessionState {
  std::mutex message_mutex;
  std::optional<json::Value> last_message;  // the page's last accepted snapshot; under message_mutex

  Locked<std::optional<std::string>> pending_start;    // a start sent that the page has not yet taken up
  Locked<std::optional<SessionAddress>> pending_hold;  // the target of a held shortcut's stop
  Locked<std::optional<std::pair<std::string, std::string>>> pending_mode;  // (session id, profile id)
  Locked<std::optional<SteadyTime>> shortcut_pressed_at;  // for the latency record, taken by the start
  // The dictation under way was started by a hold (a press in hold mode, or the start command),
  // so its release ends it, and one soon after `pressed_at` is a tap.
  std::atomic<bool> held_start{false};
  // The recording shortcut's last press, or the start command's, on the session's clock.
  std::atomic<SteadyTime> pressed_at{};
  // When the start command of that press was made, where it said so: a stop that says so too is
  // timed from it, however late either arrived.
  Locked<std::optional<SteadyTime>> pressed_made;
  Locked<std::optional<json::Value>> dismissed;  // "session_id" of the dictation whose panel was dismissed
  Locked<std::optional<SteadyTime>> notice_hold_until;
  std::atomic<std::uint64_t> notice_sequence{0};
  std::atomic<std::uint64_t> waiting_count{0};
  Locked<SessionTargets> targets;
  StopInstants stops;
  // The session the old page was recording when its page went away: the capture goes on until the
  // new page takes it over, and a stop or cancel asked meanwhile waits for that page.
  Locked<std::optional<std::string>> carried;
  Locked<std::optional<std::string>> carried_action;
  std::atomic<bool> cues_on{false};  // ducking and the start cue are on for a capture
  // Wakes the shell relay, which sleeps while nothing records or is shown: a snapshot taken, the
  // panel shown, the recorder's status changed. Shared, as the recorder thread may outlive the shell.
  std::shared_ptr<Notify> relay_wake = std::make_shared<Notify>();

  std::optional<json::Value> message() {
    std::lock_guard lock(message_mutex);
    return last_message;
  }

  // A new page knows nothing of the old one's session.
  void forget() {
    {
      std::lock_guard lock(message_mutex);
      last_message.reset();
    }
    pending_start.set(std::nullopt);
    waiting_count.store(0);
  }
};

}  // namespace quorin::desktop
