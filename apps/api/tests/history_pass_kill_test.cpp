// Kills a child with SIGKILL while it runs transcript history passes against the document store
// fake, after a random number of its commits, many times over: a fresh start of the history
// service finishes the upload, and no record was written by more than one commit.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <random>

#include "documents_sync_support.h"
#include "history/pass.h"
#include "history_support.h"
#include "test_support.h"

namespace quorin::api::history {
namespace {

namespace fs = std::filesystem;
using documents::testing::kEnrollment;
using documents::testing::kUid;
using testing::saved_job;

constexpr int kKillTrials = 12;
constexpr std::uint32_t kKillJobs = 10;

class HistoryPassKillTest : public documents::testing::SyncStoreTest {
 protected:
  AccountKey account{"fake-project", std::string(kUid)};

  // Passes until nothing waits to go up; false when a pass keeps failing.
  bool upload_all(HistoryService& service, account_sync::SyncRemote& remote) {
    for (int pass = 0; pass < 10; ++pass) {
      auto passed = run_history_sync(service, account, remote, [] { return true; });
      auto status = history_status(service, account);
      if (passed && status && status->pending == 0) return true;
    }
    return false;
  }

  // How many commits since request `from` wrote each document.
  std::map<std::string, int> writers(std::size_t from) const {
    std::map<std::string, int> out;
    auto requests = store.requests();
    for (std::size_t i = from; i < requests.size(); ++i) {
      if (requests[i].operation != fakes::DocumentOperation::commit) continue;
      auto body = json::parse_strict(requests[i].body);
      if (!body || !body->contains("writes")) continue;
      for (const auto& write : (*body)["writes"])
        if (write.contains("update")) ++out[write["update"]["name"].get<std::string>()];
    }
    return out;
  }
};

TEST_F(HistoryPassKillTest, AKilledPassIsFinishedByTheNextStartAndNothingGoesUpTwice) {
  std::mt19937 random(20261215);
  int killed = 0, finished_first = 0, unrecorded = 0;
  for (int trial = 0; trial < kKillTrials; ++trial) {
    for (const auto& [name, document] : store.dump()) store.remove(name);
    seed_account();
    quorin::testing::TempDir dir;
    std::set<Uuid> records;
    {
      HistoryService service(dir / "State/account-history", dir / "Accounts");
      std::vector<SavedJob> jobs;
      for (std::uint32_t n = 0; n < kKillJobs; ++n)
        jobs.push_back(saved_job(n, "said " + std::to_string(n), n % 4 == 0 ? std::optional("Said.") : std::nullopt));
      ASSERT_TRUE(update_catalog_from_jobs(service, 0, jobs, CatalogUpdate::incremental));
      testing::change_state(service, account, [](HistorySyncState& s) {
        s.joined = true;
        s.epoch = 1;
        s.generation = 1;
        s.enrollment = kEnrollment;
      });
      auto catalog = service.lock_stores().open_catalog();
      ASSERT_TRUE(catalog);
      for (const auto& [id, record] : catalog->document().records.records) records.insert(id);
    }
    const std::size_t from = store.requests().size();
    // Every other trial counts the pushes' reads instead of their commits, so kills land before commits too.
    const auto counted = trial % 2 ? fakes::DocumentOperation::batch_get : fakes::DocumentOperation::commit;
    const std::size_t counted_before = store.count(counted);

    // Made before the fork: the fake knows only the tokens it issued in this process.
    auto remote = client();
    pid_t pid = ::fork();
    if (pid == 0) {
      HistoryService service(dir / "State/account-history", dir / "Accounts");
      ::_exit(upload_all(service, *remote) ? 0 : 3);
    }
    ASSERT_GT(pid, 0);
    // Somewhere after a random number of pushes.
    const auto wanted = std::uniform_int_distribution<std::size_t>(1, records.size() - 1)(random);
    int status = 0;
    bool ended = false;
    quorin::testing::eventually([&] {
      ended = ::waitpid(pid, &status, WNOHANG) == pid;
      return ended || store.count(counted) - counted_before >= wanted;
    });
    if (!ended) {
      ::usleep(std::uniform_int_distribution<useconds_t>(0, 30000)(random));
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    if (WIFSIGNALED(status))
      ++killed;
    else
      ++finished_first;

    // The next start. The cloud may hold pushes whose answers the killed pass never recorded.
    HistoryService service(dir / "State/account-history", dir / "Accounts");
    std::size_t stored = 0;
    for (const auto& [name, document] : store.dump()) stored += name.find("/records/") != std::string::npos;
    if (stored > testing::state_of(service, account).rows.records.size()) ++unrecorded;
    ASSERT_TRUE(upload_all(service, *remote)) << "trial " << trial;
    auto written = writers(from);
    for (const auto& id : records) {
      EXPECT_TRUE(store.document(record_name(id))) << "trial " << trial << " lost " << id.str();
      EXPECT_EQ(written[record_name(id)], 1) << "trial " << trial << " record " << id.str();
    }
    EXPECT_EQ(testing::state_of(service, account).rows.records.size(), records.size()) << trial;
  }
  EXPECT_GT(killed, kKillTrials / 2);
  std::cout << "[ history pass kill trial ] " << kKillTrials << " trials: " << killed << " killed during a pass ("
            << unrecorded << " with a push the cloud took but the device had not recorded), " << finished_first
            << " finished before the kill; every record written once\n";
}

}  // namespace
}  // namespace quorin::api::history
