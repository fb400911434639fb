#pragma once
// The background sync task: one pass after another for the signed-in account, woken early by
// account events, local changes, changes applied from synced data and the commands, backing off
// after failures, and telling the main window through "quorin-sync".
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "lib/result.h"
#include "shell/account/account_state.h"
#include "shell/core/sync_port.h"

namespace quorin::desktop {

using SyncDelay = std::chrono::nanoseconds;

// After a failure 30 s, then doubling to at most 900 s; otherwise 5 s while transcripts wait,
// else 900 s.
SyncDelay next_sync_delay(bool failed, SyncDelay current, bool more_work);

// An authorised document client of the signed-in account and the check that it still is.
struct SyncSession {
  AccountKey account;
  std::unique_ptr<api::account_sync::SyncRemote> remote;
  std::function<bool()> still_current;
};

// One account event as the task reads it.
using SyncAccountEvent = AccountChange;
// The next account event; `lagged` when some were lost, none and not lagged when the channel closed.
struct SyncEventRead {
  std::optional<SyncAccountEvent> event;
  bool lagged{false};
};

// The transcript history's step of a pass, when there is one: none when it did not run (nothing
// joined); otherwise whether it failed and whether transcripts still wait.
struct HistoryStep {
  bool failed{false};
  bool more_work{false};
};

struct SyncTaskLinks {
  SyncPort& port;
  std::function<Result<SyncSession, std::string>()> authorize;
  std::function<SyncEventRead(std::stop_token)> next_event;
  std::function<void(std::string_view kind)> emit;
  std::function<std::optional<HistoryStep>(const SyncSession&)> history;
  std::function<void(const AccountKey&)> history_signed_out;
  SyncDelay first_delay{std::chrono::seconds(5)};
  SyncDelay local_pause{std::chrono::milliseconds(1500)};
};

class SyncTask {
 public:
  explicit SyncTask(SyncTaskLinks links);
  ~SyncTask();
  SyncTask(const SyncTask&) = delete;
  SyncTask& operator=(const SyncTask&) = delete;

  // Asks for a pass now; a wake while a pass runs is kept for the next wait.
  void wake();
  // Passes finished so far, and the delay the last one left (for tests and diagnostics).
  std::uint64_t passes() const;
  SyncDelay delay() const;
  // Waits until `passes()` exceeds `seen` or the task ended; answers passes().
  std::uint64_t wait_passes(std::uint64_t seen);

 private:
  enum class Source { event, lagged, closed, local, applied, wake, timer };
  // The threads that follow the event stream and the two change counters.
  struct Followers {
    std::jthread events;
    std::jthread local;
    std::jthread applied;
  };
  void run(std::stop_token stop);
  // Passes as the followed sources ask, until the stop or the end of the event stream.
  void follow(std::stop_token stop);
  void mark_ended();
  Followers start_followers();
  // What a source asks for; false when it needs no pass.
  bool wants_pass(Source source, const std::optional<SyncAccountEvent>& event, std::stop_token stop);
  Source wait(std::stop_token stop, std::optional<SyncAccountEvent>& event);
  void pass();
  void sign_out_step(const AccountKey& account);

  SyncTaskLinks links_;
  mutable std::mutex m_;
  std::condition_variable_any cv_;
  std::deque<SyncAccountEvent> events_;
  bool lagged_{false};
  bool closed_{false};
  bool woken_{false};
  bool ended_{false};
  std::uint64_t seen_local_{0};
  std::uint64_t seen_applied_{0};
  std::uint64_t local_now_{0};
  std::uint64_t applied_now_{0};
  std::uint64_t passes_{0};
  SyncDelay delay_;
  std::jthread main_;  // last: it ends first
};

}  // namespace quorin::desktop
