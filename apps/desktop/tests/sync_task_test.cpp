// The background sync task against a port, an account and events of the test's own: what wakes a
// pass, what it announces, how it backs off after failures, and the sign-out step.
#include "shell/sync/sync_task.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "fake_ports.h"

namespace quorin::desktop {
namespace {

using namespace std::chrono_literals;

TEST(SyncScheduleTest, FailuresBackOffAndSuccessesReturnToTheQuietDelay) {
  struct Case {
    bool failed;
    SyncDelay from;
    bool more;
    SyncDelay to;
  };
  for (auto c : std::vector<Case>{{true, 5s, false, 30s},
                                  {true, 30s, false, 60s},
                                  {true, 240s, false, 480s},
                                  {true, 480s, false, 900s},
                                  {true, 900s, false, 900s},
                                  {true, 450s + 1ns, false, 900s},
                                  {false, 900s, true, 5s},
                                  {false, 5s, false, 900s},
                                  {true, 14s, false, 30s},
                                  {true, 15s, false, 30s}}) {
    EXPECT_EQ(next_sync_delay(c.failed, c.from, c.more), c.to) << c.from.count();
  }
}

// A remote that is never called: the port's step stands for the engine.
struct NoRemote final : api::account_sync::SyncRemote {
  using R = api::account_sync::RemoteError;
  api::account_sync::RemoteResult<std::optional<api::account_sync::AccountDocument>> get_account_document() override {
    return std::unexpected(R::offline);
  }
  api::account_sync::RemoteResult<api::account_sync::AccountDocument> write_consent() override {
    return std::unexpected(R::offline);
  }
  api::account_sync::RemoteResult<std::optional<api::account_sync::AccountDocument>> write_consent_checked(
      const api::account_sync::Consent&) override {
    return std::unexpected(R::offline);
  }
  api::account_sync::RemoteResult<std::vector<api::account_sync::SyncedRecord>> query_records() override {
    return std::unexpected(R::offline);
  }
  api::account_sync::RemoteResult<api::account_sync::CloudTranscriptPage> query_transcripts(
      const std::optional<Uuid>&) override {
    return std::unexpected(R::offline);
  }
  api::account_sync::RemoteResult<api::account_sync::PushOutcome> push_changes(
      const api::account_sync::RecordEnvelope&) override {
    return std::unexpected(R::offline);
  }
};

const AccountKey kAda{"fake-project", "uid-ada"};

class SyncTaskTest : public ::testing::Test {
 protected:
  testing::FakeSync port;
  std::mutex m;
  std::condition_variable_any events_cv;
  std::deque<SyncEventRead> events;
  std::vector<std::string> emitted;
  bool signed_in{true};
  std::optional<HistoryStep> history;  // none: transcripts not joined
  std::unique_ptr<SyncTask> task;
  SyncDelay local_pause{1ms};

  void start() {
    SyncTaskLinks links{port, {}, {}, {}, {}, {}};
    links.first_delay = 1h;  // only the test's wakes start passes
    links.local_pause = local_pause;
    links.authorize = [this]() -> Result<SyncSession, std::string> {
      std::lock_guard l(m);
      if (!signed_in) return std::unexpected(std::string("not_signed_in"));
      return SyncSession{kAda, std::make_unique<NoRemote>(), [] { return true; }};
    };
    links.next_event = [this](std::stop_token stop) {
      std::unique_lock l(m);
      events_cv.wait(l, stop, [&] { return !events.empty(); });
      if (events.empty()) return SyncEventRead{};
      auto e = events.front();
      events.pop_front();
      return e;
    };
    links.history = [this](const SyncSession&) {
      std::lock_guard l(m);
      return history;
    };
    links.emit = [this](std::string_view kind) {
      {
        std::lock_guard l(m);
        emitted.emplace_back(kind);
      }
      events_cv.notify_all();
    };
    task = std::make_unique<SyncTask>(std::move(links));
  }
  void send(AccountChange change) {
    {
      std::lock_guard l(m);
      events.push_back({std::move(change), false});
    }
    events_cv.notify_all();
  }
  void wait_announced(std::size_t n) {
    std::unique_lock l(m);
    events_cv.wait(l, [&] { return emitted.size() >= n; });
  }
  std::vector<std::string> announced() {
    std::lock_guard l(m);
    return std::exchange(emitted, {});
  }
  // Runs one pass through `trigger` and waits for its end.
  void one_pass(const std::function<void()>& trigger) {
    auto seen = task->passes();
    trigger();
    task->wait_passes(seen);
  }
  void TearDown() override { task.reset(); }
};

TEST_F(SyncTaskTest, EachWakeSourceRunsAPassThatEndsWithStatus) {
  start();
  one_pass([&] { task->wake(); });
  EXPECT_EQ(announced(), (std::vector<std::string>{"status"}));
  one_pass([&] { port.local_changes.raise(); });
  EXPECT_EQ(announced(), (std::vector<std::string>{"status"}));
  one_pass([&] { send(SignInFinished{}); });
  EXPECT_EQ(announced(), (std::vector<std::string>{"status"}));
  // A change applied by a command is announced before the pass it wakes.
  one_pass([&] { port.applied_changes.raise(); });
  EXPECT_EQ(announced(), (std::vector<std::string>{"applied", "status"}));
  // One the pass applies itself is announced at its end.
  port.during_step = [&] { port.applied_changes.raise(); };
  one_pass([&] { task->wake(); });
  EXPECT_EQ(announced(), (std::vector<std::string>{"applied", "status"}));
  std::lock_guard l(port.m);
  EXPECT_EQ(port.steps.size(), 5u);
  EXPECT_EQ(port.steps[0], kAda);
}

// A change applied while the task pauses after a local save (a theme recorded right after a save)
// is announced: the page would otherwise never reload for it.
TEST_F(SyncTaskTest, AChangeAppliedDuringTheLocalPauseIsAnnounced) {
  local_pause = 500ms;  // far longer than the two raises take
  start();
  one_pass([&] { task->wake(); });  // the task has taken note of both counters
  announced();
  one_pass([&] {
    port.local_changes.raise();
    port.applied_changes.raise();
  });
  EXPECT_EQ(announced(), (std::vector<std::string>{"applied", "status"}));
}

TEST_F(SyncTaskTest, FailuresBackOffAndASignedOutPassIsNone) {
  start();
  // Transcripts still waiting bring the next pass within 5 s; failures back off from there.
  history = HistoryStep{false, true};
  one_pass([&] { task->wake(); });
  EXPECT_EQ(task->delay(), SyncDelay(5s));
  EXPECT_EQ(announced(), (std::vector<std::string>{"history", "status"}));
  history.reset();
  port.answer = SyncStep::failed;
  for (auto expected : {30s, 60s, 120s}) {
    one_pass([&] { task->wake(); });
    EXPECT_EQ(task->delay(), SyncDelay(expected));
  }
  port.answer = SyncStep::completed;
  one_pass([&] { task->wake(); });
  EXPECT_EQ(task->delay(), SyncDelay(900s));
  {
    std::lock_guard l(m);
    signed_in = false;
  }
  announced();
  one_pass([&] { task->wake(); });
  EXPECT_EQ(announced(), (std::vector<std::string>{"status"}));
  EXPECT_EQ(task->delay(), SyncDelay(900s));
  std::lock_guard l(port.m);
  EXPECT_EQ(port.steps.size(), 5u) << "no account step without an account";
}

TEST_F(SyncTaskTest, SignOutReauthAndAFreshTokenRunNoPass) {
  start();
  // The pass's own token refresh announces a fresh session: a pass for it would refresh again.
  send(SessionRefreshed{kAda});
  send(SessionInvalidated{kAda, InvalidationReason::signed_out});
  send(SessionInvalidated{kAda, InvalidationReason::reauth_required});
  wait_announced(2);
  EXPECT_EQ(task->passes(), 0u);
  EXPECT_EQ(announced(), (std::vector<std::string>{"status", "status"}));
  std::lock_guard l(port.m);
  EXPECT_EQ(port.signed_out_accounts, std::vector<AccountKey>{kAda});
  EXPECT_TRUE(port.steps.empty());
}

TEST_F(SyncTaskTest, WithoutItsContextTheTaskEnds) {
  port.opening = std::unexpected(std::string("unavailable"));
  start();
  EXPECT_EQ(task->wait_passes(0), 0u);
}

}  // namespace
}  // namespace quorin::desktop
