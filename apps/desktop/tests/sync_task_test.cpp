// The background sync task against a port, an account and events of the test's own: what wakes a
// pass, what it announces, how it backs off after failures, and the sign-out step.
#include "shell/sync/sync_task.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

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

// A counter that a wait can follow, as the service's change signals are.
struct Counter {
  mutable std::mutex m;
  std::condition_variable_any cv;
  std::uint64_t value{0};
  void raise() {
    {
      std::lock_guard l(m);
      ++value;
    }
    cv.notify_all();
  }
  std::uint64_t get() const {
    std::lock_guard l(m);
    return value;
  }
  std::uint64_t wait(std::uint64_t seen, std::stop_token stop) {
    std::unique_lock l(m);
    cv.wait(l, stop, [&] { return value != seen; });
    return value;
  }
};

struct FakePort final : SyncPort {
  std::mutex m;
  SyncStep answer{SyncStep::completed};
  std::vector<SyncAccount> steps, signed_out_accounts;
  bool opens{true};
  Counter applied_changes, local_changes;
  std::function<void()> during_step;

  bool open() override { return opens; }
  SyncStep account_step(const SyncAccount& account, api::account_sync::SyncRemote&,
                        const std::function<bool()>&) override {
    if (during_step) during_step();
    std::lock_guard l(m);
    steps.push_back(account);
    return answer;
  }
  void signed_out(const SyncAccount& account) override {
    std::lock_guard l(m);
    signed_out_accounts.push_back(account);
  }
  std::expected<void, std::string> set_paused(const SyncAccount&, bool) override { return {}; }
  std::expected<void, std::string> dismiss_notices(const SyncAccount&) override { return {}; }
  std::expected<void, std::string> resolve(const SyncAccount&, const Uuid&, bool) override { return {}; }
  std::uint64_t applied() const override { return applied_changes.get(); }
  std::uint64_t wait_applied(std::uint64_t seen, std::stop_token stop) override {
    return applied_changes.wait(seen, stop);
  }
  std::uint64_t local() const override { return local_changes.get(); }
  std::uint64_t wait_local(std::uint64_t seen, std::stop_token stop) override { return local_changes.wait(seen, stop); }
};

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

const SyncAccount kAda{"fake-project", "uid-ada"};

class SyncTaskTest : public ::testing::Test {
 protected:
  FakePort port;
  std::mutex m;
  std::condition_variable_any events_cv;
  std::deque<SyncEventRead> events;
  std::vector<std::string> emitted;
  bool signed_in{true};
  std::optional<HistoryStep> history;  // none: transcripts not joined
  std::unique_ptr<SyncTask> task;

  void start() {
    SyncTaskLinks links{port, {}, {}, {}, {}, {}};
    links.first_delay = 1h;  // only the test's wakes start passes
    links.local_pause = 1ms;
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
  void send(std::string_view type, std::string_view json) {
    {
      std::lock_guard l(m);
      events.push_back({read_sync_account_event(type, json), false});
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
  one_pass([&] { send("sign_in_finished", "{}"); });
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
  send("session_refreshed", R"({"accountKey":{"projectId":"fake-project","uid":"uid-ada"}})");
  send("session_invalidated", R"({"accountKey":{"projectId":"fake-project","uid":"uid-ada"},"reason":"signed_out"})");
  send("session_invalidated",
       R"({"accountKey":{"projectId":"fake-project","uid":"uid-ada"},"reason":"reauth_required"})");
  wait_announced(2);
  EXPECT_EQ(task->passes(), 0u);
  EXPECT_EQ(announced(), (std::vector<std::string>{"status", "status"}));
  std::lock_guard l(port.m);
  EXPECT_EQ(port.signed_out_accounts, std::vector<SyncAccount>{kAda});
  EXPECT_TRUE(port.steps.empty());
}

TEST_F(SyncTaskTest, WithoutItsContextTheTaskEnds) {
  port.opens = false;
  start();
  EXPECT_EQ(task->wait_passes(0), 0u);
}

}  // namespace
}  // namespace quorin::desktop
