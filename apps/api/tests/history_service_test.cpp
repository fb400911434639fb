// The history service: account keys and folders, the device catalog through its cache, leaving an
// account's history, and the job-change cursor followed against the service's job store.
#include <gtest/gtest.h>

#include "history/service.h"
#include "history_support.h"
#include "jobs/job_store.h"
#include "lib/crypto.h"
#include "test_support.h"

namespace quorin::api::history {
namespace {

namespace fs = std::filesystem;

class HistoryServiceTest : public ::testing::Test {
 protected:
  quorin::testing::TempDir dir;
  HistoryService service{dir / "State/account-history", dir / "Accounts"};
  AccountKey account{"my-project", "uid-1"};
};

TEST_F(HistoryServiceTest, KeysAndFolders) {
  EXPECT_EQ(history_account_key({"p", "u"}), sha256_hex(std::string("p\0u", 3)));
  EXPECT_NE(history_account_key({"p", "u"}), history_account_key({"u", "p"}));
  EXPECT_EQ(history_account_key({"p", "u"}).size(), 64u);
  struct Case {
    std::string project;
    std::string folder;
  };
  for (const auto& c : std::vector<Case>{{"my-project-7", "my-project-7"}, {"My_Project", "yroject"}, {"../..", ""}}) {
    auto path = history_state_path(service, {c.project, "u"});
    EXPECT_EQ(path, dir / "Accounts" / c.folder / sha256_hex("u").substr(0, 32) / "history.json") << c.project;
  }
}

TEST_F(HistoryServiceTest, CatalogGetsItsDeviceOnce) {
  Uuid device;
  {
    auto lease = service.lock_stores().open_catalog();
    ASSERT_TRUE(lease);
    device = lease->document().device;
    EXPECT_FALSE(device.is_nil());
  }
  EXPECT_EQ(service.lock_stores().catalog_cache().documents.size(), 1u);
  EXPECT_EQ(service.lock_stores().open_catalog()->document().device, device);
  HistoryService restarted{service.names.history_root, service.names.accounts_root};
  EXPECT_EQ(restarted.lock_stores().open_catalog()->document().device, device);
}

TEST_F(HistoryServiceTest, UnjoinLeavesTheAccountAndCountsTheChange) {
  auto path = history_state_path(service, account);
  {
    auto lease = load_history_state_store(service.lock_stores().state_cache(), path);
    ASSERT_TRUE(lease);
    lease->document().joined = true;
    lease->document().preview = HistoryPreview{};
    lease->modified = true;
    ASSERT_TRUE(commit_history_state_store(*lease));
  }
  EXPECT_EQ(service.account_slot(account), 0u);
  EXPECT_FALSE(service.account_stopped(account));
  ASSERT_TRUE(unjoin_history_state(service, account));
  EXPECT_EQ(service.account_slot(account), 1u);
  EXPECT_TRUE(service.account_stopped(account));
  auto meta = read_history_state_meta(path);
  ASSERT_TRUE(meta);
  EXPECT_FALSE(meta->joined);
  EXPECT_FALSE(meta->preview);
  service.resume_account(account);
  EXPECT_FALSE(service.account_stopped(account));

  auto status = history_status(service, account);
  ASSERT_TRUE(status);
  EXPECT_EQ(
      history_status_json(*status),
      R"({"joined":false,"pending":0,"copies":0,"last_success_ms":null,"error":null,"not_synced":0,"parked":0,"set_aside":0})");

  // A store that cannot be opened still counts the change.
  AccountKey other{"other", "uid-2"};
  fs::create_directories(store_file(history_state_path(service, other)));
  EXPECT_EQ(unjoin_history_state(service, other).error(), RemoteError::storage_failed);
  EXPECT_EQ(service.account_slot(other), 1u);
}

TEST_F(HistoryServiceTest, JobCursorFollowsTheJobStoreAcrossDeletions) {
  JobStoreConfig config;
  config.jobs_dir = dir / "jobs";
  auto jobs = std::make_shared<JobStore>(std::move(config));
  auto follow = [&] {
    std::uint64_t generation = service.generation();
    std::uint64_t revision = job_change_cursor(*jobs);
    if (service.job_cursor_is(generation, revision)) return false;
    service.store_job_cursor(generation, revision);
    return true;
  };
  EXPECT_FALSE(service.job_cursor(0));
  EXPECT_FALSE(service.job_cursor_is(0, 0));
  EXPECT_TRUE(follow());
  EXPECT_FALSE(follow());  // nothing new
  append_job_change(*jobs, Job{});
  EXPECT_TRUE(follow());
  EXPECT_EQ(service.job_cursor(0), job_change_cursor(*jobs));

  // A deletion between reading the generation and storing: the stale cursor is not stored.
  std::uint64_t read = service.generation();
  service.raise_generation();
  service.store_job_cursor(read, job_change_cursor(*jobs) + 1);
  EXPECT_FALSE(service.job_cursor(1));
  EXPECT_EQ(service.job_cursor(0), job_change_cursor(*jobs));
  EXPECT_TRUE(follow());
  EXPECT_EQ(service.job_cursor(1), job_change_cursor(*jobs));
}

}  // namespace
}  // namespace quorin::api::history
