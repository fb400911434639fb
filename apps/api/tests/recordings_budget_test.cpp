// The storage budget: quick admission from cached figures, the full check, duplicates, releases
// and the coalescing background rescan.
#include <gtest/gtest.h>

#include <future>

#include "limits/storage_budget.h"
#include "recordings_support.h"
#include "test_support.h"

namespace quorin::api {
namespace {

namespace fs = std::filesystem;

// Runs scheduled passes only when asked.
class ManualScheduler final : public RescanScheduler {
 public:
  void schedule(std::chrono::milliseconds delay, std::function<void()> pass) override {
    delays.push_back(delay);
    queued.push_back(std::move(pass));
  }
  void run_all() {
    while (!queued.empty()) {
      auto pass = std::move(queued.front());
      queued.erase(queued.begin());
      pass();
    }
  }
  std::vector<std::chrono::milliseconds> delays;
  std::vector<std::function<void()>> queued;
};

struct BudgetFixture {
  explicit BudgetFixture(Limits l) : limits(l) {
    data = dir.path() / "data";
    fs::create_directories(data);
    budget = StorageBudget::create(data, limits, scheduler, clock);
  }
  quorin::testing::TempDir dir;
  fs::path data;
  Limits limits;
  FakeClock clock;
  std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
  std::shared_ptr<StorageBudget> budget;
};

Limits small_limits(std::uint64_t device_bytes, std::uint64_t entries = 50000) {
  Limits l;
  l.device_storage_bytes = device_bytes;
  l.max_storage_entries = entries;
  return l;
}

TEST(StorageBudgetTest, FirstReservationMeasuresThenSmallOnesAdmitFromCacheAndRescanLater) {
  BudgetFixture f(Limits{});
  auto first = f.budget->reserve(f.data, f.data / "a.uploading", 1000);
  ASSERT_TRUE(first);
  EXPECT_EQ(f.budget->generation(), 1u);
  EXPECT_TRUE(f.scheduler->queued.empty());  // no rescan after a full check
  auto second = f.budget->reserve(f.data, f.data / "b.uploading", 1000);
  ASSERT_TRUE(second);
  EXPECT_EQ(f.budget->generation(), 1u);  // no walk
  ASSERT_EQ(f.scheduler->delays.size(), 1u);
  EXPECT_EQ(f.scheduler->delays[0], std::chrono::milliseconds(2000));
  // Requests before the pass measures are served by it: exactly one pass, then idle again.
  f.budget->schedule_rescan(std::chrono::milliseconds(0));
  f.scheduler->run_all();
  EXPECT_EQ(f.budget->generation(), 2u);
  EXPECT_EQ(f.scheduler->delays.size(), 1u);
  f.budget->note_path(f.data / "modes");
  EXPECT_EQ(f.scheduler->delays.back(), std::chrono::milliseconds(0));
  EXPECT_TRUE(f.budget->outside_folders().empty());
}

TEST(StorageBudgetTest, FullCheckAdmitsExactFitAndRefusesOneByteMore) {
  BudgetFixture f(small_limits(1000));
  write_bytes(f.data / "recordings/x/audio", std::string(400, 'a'));
  {
    auto held = f.budget->reserve(f.data, f.data / "recordings/h.uploading", 300);
    ASSERT_TRUE(held);
    auto over = f.budget->reserve(f.data, f.data / "recordings/o.uploading", 301);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().code, ErrorCode::rate_limited);
    EXPECT_TRUE(over.error().retryable);
    EXPECT_EQ(over.error().message, kBudgetReachedMessage);
    EXPECT_FALSE(f.budget->is_reserved(f.data / "recordings/o.uploading"));
    EXPECT_TRUE(f.budget->reserve(f.data, f.data / "recordings/e.uploading", 300));
  }
  // Released reservations count until the next measurement; the full check measures afresh.
  auto exact = f.budget->reserve(f.data, f.data / "recordings/y.uploading", 600);
  EXPECT_TRUE(exact);
}

TEST(StorageBudgetTest, EntryLimitCountsFourPerReservation) {
  BudgetFixture f(small_limits(UINT64_MAX / 4, 10));
  for (int i = 0; i < 5; ++i) write_bytes(f.data / ("f" + std::to_string(i)), "x");
  auto one = f.budget->reserve(f.data, f.data / "k1", 1);  // 5 + 4*0 < 10
  ASSERT_TRUE(one);
  auto two = f.budget->reserve(f.data, f.data / "k2", 1);  // 5 + 4*1 = 9 < 10
  ASSERT_TRUE(two);
  auto three = f.budget->reserve(f.data, f.data / "k3", 1);  // 5 + 4*2 = 13
  ASSERT_FALSE(three);
  EXPECT_EQ(three.error().message, kBudgetReachedMessage);
  // The device folder alone at the limit refuses too.
  for (int i = 5; i < 10; ++i) write_bytes(f.data / ("f" + std::to_string(i)), "x");
  one = UploadReservation();
  two = UploadReservation();
  EXPECT_FALSE(f.budget->reserve(f.data, f.data / "k4", 1));
}

TEST(StorageBudgetTest, DuplicateKeyRefusedWhileHeldAndBudgetMessageWins) {
  BudgetFixture f(small_limits(1000));
  fs::path key = f.data / "recordings/r.uploading/";
  auto first = f.budget->reserve(f.data, key, 100);
  ASSERT_TRUE(first);
  auto again = f.budget->reserve(f.data, f.data / "recordings/r.uploading", 100);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, kAlreadyUploadingMessage);
  auto exhausted = f.budget->reserve(f.data, key, 2000);
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.error().message, kBudgetReachedMessage);
  first = UploadReservation();
  EXPECT_TRUE(f.budget->reserve(f.data, key, 100));
}

TEST(StorageBudgetTest, ReleasedBytesRaiseEstimatesUntilTheNextMeasurement) {
  BudgetFixture f(Limits{});
  write_bytes(f.data / "a", std::string(10, 'a'));
  auto r = f.budget->reserve(f.data, f.data / "k", 500);
  ASSERT_TRUE(r);
  auto before = f.budget->usage_estimate(f.data);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->usage, (PathUsage{10, 1}));
  r = UploadReservation();
  auto after = f.budget->usage_estimate(f.data);
  EXPECT_EQ(after->usage, (PathUsage{510, 5}));
  EXPECT_TRUE(after->fresh);
  f.clock.advance(std::chrono::milliseconds(30001));
  EXPECT_FALSE(f.budget->usage_estimate(f.data)->fresh);
  f.budget->schedule_rescan(std::chrono::milliseconds(0));
  f.scheduler->run_all();
  EXPECT_EQ(f.budget->usage_estimate(f.data)->usage, (PathUsage{10, 1}));
}

TEST(StorageBudgetTest, OutsideFoldersCountTowardTheTotalOnce) {
  Limits l;
  l.storage_bytes = 1000;
  BudgetFixture f(l);
  fs::path models = f.dir.path() / "models";
  write_bytes(models / "m.bin", std::string(900, 'm'));
  f.budget->note_path(models);
  f.budget->note_path(models / "");
  f.budget->note_path(f.data);
  EXPECT_EQ(f.budget->outside_folders(), std::vector<fs::path>{models});
  EXPECT_FALSE(f.budget->reserve(f.data, f.data / "k", 101));
  EXPECT_TRUE(f.budget->reserve(f.data, f.data / "k", 100));
}

TEST(StorageBudgetTest, FailedMeasurementIsTheStorageErrorAndReservesNothing) {
  quorin::testing::TempDir d;
  fs::create_directory_symlink(d / "loop", d / "loop");  // a root that can never be opened
  auto budget = StorageBudget::create(d / "loop", Limits{});
  auto r = budget->reserve(d / "loop", d / "loop/k", 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::storage_failed);
  EXPECT_FALSE(budget->is_reserved(d / "loop/k"));
}

TEST(StorageBudgetTest, UsageReportKeysAreSorted) {
  StorageUsage u{1, 5368709120ULL, 2, 3, 4};
  EXPECT_EQ(to_json_text(u),
            R"({"audio_bytes":2,"data_bytes":1,"data_limit_bytes":5368709120,"models_bytes":3,"state_bytes":4})");
}

// The process's own scheduler runs a pass on a thread of its own, which ends when no pass waits.
TEST(RescanSchedulerTest, ThePassRunsAndNoThreadStaysBehind) {
  const auto before = quorin::testing::thread_count();
  std::promise<void> ran;
  background_rescan_scheduler()->schedule(std::chrono::milliseconds(10), [&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(quorin::testing::eventually([&] { return quorin::testing::thread_count() == before; }));
}

}  // namespace
}  // namespace quorin::api
