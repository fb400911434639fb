// Kills a child with SIGKILL while it commits batches to a history store, at a random moment of a
// random batch, many times over: every batch the child acknowledged is there, and every batch
// that is there is whole (its rows, its outbox entry, its meta and the clock agree).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <random>

#include "history/store.h"
#include "history_support.h"
#include "test_support.h"

namespace quorin::api::history {
namespace {

namespace fs = std::filesystem;
using testing::live_record;
using testing::nth_id;
using testing::queued_change;

constexpr std::uint32_t kBatch = 25;
constexpr int kTrials = 40;

// Commits batch after batch, writing each batch number to `ack` once its commit returned.
[[noreturn]] void commit_forever(const fs::path& path, int ack) {
  DocumentCache<HistorySyncState> cache;
  for (std::uint32_t batch = 0;; ++batch) {
    auto lease = load_history_state_store(cache, path);
    if (!lease) ::_exit(3);
    auto& doc = lease->document();
    for (std::uint32_t i = 0; i < kBatch; ++i) {
      auto id = nth_id(batch * kBatch + i);
      insert_record(doc.rows, id, live_record(id, "batch " + std::to_string(batch) + " שורה " + std::to_string(i)));
    }
    push_outbox(doc.outbox, queued_change(nth_id(100000 + batch), nth_id(batch * kBatch)));
    if (batch > 0) pop_outbox(doc.outbox);
    doc.last_success_ms = batch;
    lease->modified = true;
    if (!commit_history_state_store(*lease)) ::_exit(4);
    if (::write(ack, &batch, sizeof batch) != sizeof batch) ::_exit(5);
  }
}

TEST(HistoryCrashTest, KilledCommitsLoseNothingAcknowledged) {
  std::mt19937 random(20261215);
  int torn = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    quorin::testing::TempDir dir;
    fs::path path = dir / "Accounts/p/u/history.json";
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(pipe_fds[0]);
      commit_forever(path, pipe_fds[1]);
    }
    ::close(pipe_fds[1]);
    // Wait for a few acknowledged batches, then kill somewhere inside a later one.
    std::uint32_t wanted = std::uniform_int_distribution<std::uint32_t>(1, 6)(random);
    std::int64_t acknowledged = -1;
    std::uint32_t batch = 0;
    while (static_cast<std::int64_t>(wanted) > acknowledged + 1 &&
           ::read(pipe_fds[0], &batch, sizeof batch) == sizeof batch)
      acknowledged = batch;
    ::usleep(std::uniform_int_distribution<useconds_t>(0, 20000)(random));
    ::kill(pid, SIGKILL);
    while (::read(pipe_fds[0], &batch, sizeof batch) == sizeof batch) acknowledged = batch;
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself: " << status;

    DocumentCache<HistorySyncState> cache;
    auto lease = load_history_state_store(cache, path);
    ASSERT_TRUE(lease) << trial;
    const auto& doc = lease->document();
    std::int64_t last = doc.last_success_ms ? static_cast<std::int64_t>(*doc.last_success_ms) : -1;
    EXPECT_GE(last, acknowledged) << "an acknowledged commit was lost in trial " << trial;
    bool whole = doc.rows.records.size() == static_cast<std::size_t>(last + 1) * kBatch &&
                 doc.outbox.queue.size() == (last >= 0 ? 1u : 0u) &&
                 (last < 0 || doc.outbox.queue.front()["operation_id"] == nth_id(100000 + last).str());
    for (const auto& [id, record] : doc.rows.records)
      whole = whole && record == live_record(id, record["content"]["data"]["text"].get<std::string>());
    if (!whole) ++torn;
    auto entries = count_store({StoreKind::state, path});
    EXPECT_TRUE(entries && entries->of(entry::rows).live == doc.rows.records.size()) << trial;
  }
  EXPECT_EQ(torn, 0);
  std::cout << "[ history kill trial ] " << kTrials << " kills during commits, " << torn << " torn stores\n";
}

}  // namespace
}  // namespace quorin::api::history
