#include "shell/sync/sync_task.h"

#include <algorithm>
#include <variant>

namespace quorin::desktop {

using namespace std::chrono_literals;

SyncDelay next_sync_delay(bool failed, SyncDelay current, bool more_work) {
  if (!failed) return more_work ? SyncDelay(5s) : SyncDelay(900s);
  if (current < 15s) return 30s;
  return current > SyncDelay(450s) ? SyncDelay(900s) : std::min<SyncDelay>(current * 2, 900s);
}

SyncTask::SyncTask(SyncTaskLinks links) : links_(std::move(links)), delay_(links_.first_delay) {
  main_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

SyncTask::~SyncTask() {
  main_.request_stop();
  cv_.notify_all();
}

void SyncTask::wake() {
  {
    std::lock_guard lock(m_);
    woken_ = true;
  }
  cv_.notify_all();
}

std::uint64_t SyncTask::passes() const {
  std::lock_guard lock(m_);
  return passes_;
}

SyncDelay SyncTask::delay() const {
  std::lock_guard lock(m_);
  return delay_;
}

std::uint64_t SyncTask::wait_passes(std::uint64_t seen) {
  std::unique_lock lock(m_);
  cv_.wait(lock, [&] { return passes_ > seen || ended_; });
  return passes_;
}

void SyncTask::run(std::stop_token stop) {
  // Without its context sync stays off until the program starts again.
  if (links_.port.open())
    follow(stop);
  else
    mark_ended();
}

void SyncTask::follow(std::stop_token stop) {
  {
    std::lock_guard lock(m_);
    seen_local_ = local_now_ = links_.port.local();
    seen_applied_ = applied_now_ = links_.port.applied();
  }
  auto followers = start_followers();
  while (!stop.stop_requested()) {
    std::optional<SyncAccountEvent> event;
    auto source = wait(stop, event);
    if (source == Source::closed) break;
    if (!wants_pass(source, event, stop)) continue;
    if (stop.stop_requested()) break;
    pass();
  }
  // Before the followers end: a waiter learns of the end at once.
  mark_ended();
}

void SyncTask::mark_ended() {
  {
    std::lock_guard lock(m_);
    ended_ = true;
  }
  cv_.notify_all();
}

SyncTask::Followers SyncTask::start_followers() {
  // Each source is followed by a thread of its own that wakes the one wait of the task.
  auto forward = [this](auto&& step) {
    return std::jthread([this, step](std::stop_token s) {
      while (!s.stop_requested()) {
        if (!step(s)) return;
        cv_.notify_all();
      }
    });
  };
  Followers followers;
  followers.events = forward([this](std::stop_token s) {
    auto read = links_.next_event(s);
    if (s.stop_requested()) return false;
    std::lock_guard lock(m_);
    bool open = read.event || read.lagged;
    if (read.lagged) lagged_ = true;
    if (read.event) events_.push_back(std::move(*read.event));
    if (!open) closed_ = true;
    return open;
  });
  // A counter's follower: waits past the last value the task took note of.
  auto counter = [this](std::uint64_t SyncTask::*now, std::uint64_t (SyncPort::*wait)(std::uint64_t, std::stop_token)) {
    return [this, now, wait](std::stop_token s) {
      std::uint64_t seen;
      {
        std::lock_guard lock(m_);
        seen = this->*now;
      }
      seen = (links_.port.*wait)(seen, s);
      std::lock_guard lock(m_);
      this->*now = std::max(this->*now, seen);
      return true;
    };
  };
  followers.local = forward(counter(&SyncTask::local_now_, &SyncPort::wait_local));
  followers.applied = forward(counter(&SyncTask::applied_now_, &SyncPort::wait_applied));
  return followers;
}

bool SyncTask::wants_pass(Source source, const std::optional<SyncAccountEvent>& event, std::stop_token stop) {
  switch (source) {
    case Source::event:
      if (const auto* ended = std::get_if<SessionInvalidated>(&*event)) {
        if (ended->reason == InvalidationReason::signed_out) sign_out_step(ended->account);
        links_.emit("status");
        return false;
      }
      // A pass refreshes the token itself: its announcement must not wake another pass, or a
      // short-lived token makes the task refresh without end.
      return !std::holds_alternative<SessionRefreshed>(*event);
    case Source::local: {
      // Saves come in bursts; one pass after them is enough.
      std::unique_lock lock(m_);
      cv_.wait_for(lock, stop, links_.local_pause, [] { return false; });
      return true;
    }
    case Source::applied:
      links_.emit("applied");
      return true;
    default:
      return true;
  }
}

SyncTask::Source SyncTask::wait(std::stop_token stop, std::optional<SyncAccountEvent>& event) {
  std::unique_lock lock(m_);
  auto ready = [&]() -> std::optional<Source> {
    if (!events_.empty()) {
      event = std::move(events_.front());
      events_.pop_front();
      return Source::event;
    }
    if (std::exchange(lagged_, false)) return Source::lagged;
    if (closed_) return Source::closed;
    if (local_now_ != seen_local_) {
      seen_local_ = local_now_;
      return Source::local;
    }
    if (applied_now_ != seen_applied_) {
      seen_applied_ = applied_now_;
      return Source::applied;
    }
    if (std::exchange(woken_, false)) return Source::wake;
    return std::nullopt;
  };
  std::optional<Source> source;
  bool in_time = cv_.wait_for(lock, stop, delay_, [&] { return (source = ready()).has_value(); });
  return in_time && source ? *source : Source::timer;
}

void SyncTask::pass() {
  // The last value announced, not the counter's: a change applied while the task paused after a
  // local save is then announced at the end of this pass instead of being taken as seen.
  std::uint64_t applied_at_start;
  {
    std::lock_guard lock(m_);
    applied_at_start = seen_applied_;
  }
  bool failed = false;
  bool more_work = false;
  if (auto session = links_.authorize()) {
    auto step = links_.port.account_step(session->account, *session->remote, session->still_current);
    failed = step == SyncStep::failed;
    if (links_.history) {
      if (auto history = links_.history(*session)) {
        failed = failed || history->failed;
        more_work = history->more_work;
        links_.emit("history");
      }
    }
  }
  std::uint64_t applied_now = links_.port.applied();
  {
    std::lock_guard lock(m_);
    delay_ = next_sync_delay(failed, delay_, more_work);
    seen_applied_ = std::max(seen_applied_, applied_now);
    applied_now_ = std::max(applied_now_, applied_now);
  }
  if (applied_now != applied_at_start) links_.emit("applied");
  links_.emit("status");
  {
    std::lock_guard lock(m_);
    ++passes_;
  }
  cv_.notify_all();
}

void SyncTask::sign_out_step(const AccountKey& account) {
  links_.port.signed_out(account);
  if (links_.history_signed_out) links_.history_signed_out(account);
}

}  // namespace quorin::desktop
