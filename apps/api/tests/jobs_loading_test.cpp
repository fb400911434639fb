// Loading the job records of the jobs folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "jobs/job_loading.h"
#include "jobs_support.h"

namespace quorin::api {
namespace {

namespace fs = std::filesystem;
using testing::make_job;

using quorin::testing::write_text;

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

std::string simple(std::string s) {
  std::erase(s, '-');
  return s;
}

class JobLoadingTest : public ::testing::Test {
 protected:
  fs::path jobs() const { return dir.path() / "jobs"; }
  void SetUp() override { fs::create_directories(jobs()); }
  ApiResult<std::vector<Job>> load() { return load_job_records(jobs(), clock); }
  std::vector<Uuid> loaded_ids() {
    auto jobs = load();
    EXPECT_TRUE(jobs.has_value());
    std::vector<Uuid> ids;
    for (const auto& j : jobs.value_or(std::vector<Job>{})) ids.push_back(j.id);
    return ids;
  }

  quorin::testing::TempDir dir;
  FakeClock clock{1'700'000'000'123};
};

TEST_F(JobLoadingTest, EmptyAndMissingFolders) {
  auto empty = load();
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  auto missing = load_job_records(dir.path() / "nowhere", clock);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), storage_error());
}

TEST_F(JobLoadingTest, OnlyJobRecordNamesAreRead) {
  auto job = make_job();
  auto text = job.serialize();
  auto id = job.id.str();
  const char* skipped[] = {"X.JSON", "x.Json", "notes.json", ".json", "json", "readme"};
  for (auto name : skipped) write_text(jobs() / name, text);
  for (const auto& name : {id + ".JSON", id + ".json.bak", id + ".json.tmp", id + "." + id + ".tmp", id,
                           id + ".draft.json", id + ".json.damaged-5"})
    write_text(jobs() / name, text);
  auto before = testing::folder_names(jobs());
  EXPECT_TRUE(loaded_ids().empty());
  EXPECT_EQ(testing::folder_names(jobs()), before);  // nothing renamed or set aside
}

TEST_F(JobLoadingTest, OtherSpellingsOfTheIdAreRenamedToTheCanonicalName) {
  const std::vector<std::function<std::string(const std::string&)>> spellings = {
      [](const std::string& id) { return upper(id); },
      [](const std::string& id) { return simple(id); },
      [](const std::string& id) { return "{" + id + "}"; },
      [](const std::string& id) { return "urn:uuid:" + id; },
  };
  std::vector<Job> jobs_written;
  for (const auto& spell : spellings) {
    auto job = make_job();
    write_text(jobs() / (spell(job.id.str()) + ".json"), job.serialize());
    jobs_written.push_back(job);
  }
  // A record under another job's name goes to the name of the id it holds.
  auto misnamed = make_job();
  write_text(jobs() / (Uuid::generate_v4().str() + ".json"), misnamed.serialize());
  jobs_written.push_back(misnamed);

  EXPECT_EQ(loaded_ids().size(), jobs_written.size());
  std::set<std::string> expected;
  for (const auto& j : jobs_written) expected.insert(j.id.str() + ".json");
  EXPECT_EQ(testing::folder_names(jobs()), expected);
  for (const auto& j : jobs_written) EXPECT_EQ(testing::read_job_file(jobs(), j.id), j);
}

TEST_F(JobLoadingTest, SecondSpellingOfAnExistingRecordIsSetAside) {
  auto job = make_job();
  auto copy = job;
  copy.status = JobStatus::transcribing();
  write_text(jobs() / (upper(job.id.str()) + ".json"), copy.serialize());
  testing::write_job_file(jobs(), job);

  auto loaded = load();
  ASSERT_TRUE(loaded.has_value());
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ(loaded->front(), job);
  auto aside = jobs() / (upper(job.id.str()) + ".json.damaged-1700000000123");
  EXPECT_EQ(testing::folder_names(jobs()), (std::set<std::string>{job.id.str() + ".json", aside.filename().string()}));
  EXPECT_EQ(read_file(aside).value(), copy.serialize());
}

TEST_F(JobLoadingTest, DamagedRecordsAreSetAsideAndKept) {
  auto good = make_job();
  testing::write_job_file(jobs(), good);
  const std::pair<std::string, std::string> damaged[] = {
      {Uuid::generate_v4().str() + ".json", ""},
      {Uuid::generate_v4().str() + ".json", make_job().serialize() + ","},
      {Uuid::generate_v4().str() + ".json", R"({"id":"not a job"})"},
  };
  for (const auto& [name, text] : damaged) write_text(jobs() / name, text);
  // An earlier damaged copy under the same name and millisecond is never replaced.
  write_text(jobs() / (damaged[0].first + ".damaged-1700000000123"), "older");

  EXPECT_EQ(loaded_ids(), std::vector<Uuid>{good.id});
  EXPECT_EQ(read_file(jobs() / (damaged[0].first + ".damaged-1700000000123")).value(), "older");
  EXPECT_EQ(read_file(jobs() / (damaged[0].first + ".damaged-1700000000124")).value(), "");
  for (std::size_t i = 1; i < std::size(damaged); ++i)
    EXPECT_EQ(read_file(jobs() / (damaged[i].first + ".damaged-1700000000123")).value(), damaged[i].second);
  // The next load finds only the good record and changes nothing more.
  auto before = testing::folder_names(jobs());
  EXPECT_EQ(loaded_ids(), std::vector<Uuid>{good.id});
  EXPECT_EQ(testing::folder_names(jobs()), before);
}

TEST_F(JobLoadingTest, SurroundingWhiteSpaceIsAccepted) {
  auto job = make_job();
  write_text(jobs() / (job.id.str() + ".json"), "\n " + job.serialize() + " \r\n");
  EXPECT_EQ(loaded_ids(), std::vector<Uuid>{job.id});
}

TEST_F(JobLoadingTest, FolderUnderARecordNameFailsTheLoad) {
  testing::write_job_file(jobs(), make_job());
  fs::create_directory(jobs() / (Uuid::generate_v4().str() + ".json"));
  auto loaded = load();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(), storage_error());
}

TEST_F(JobLoadingTest, OldestFirstThenById) {
  auto late = make_job(JobStatus::queued(), 300);
  auto early = make_job(JobStatus::failed(cancel_retries_error()), 100);
  auto tie_a = make_job(JobStatus::queued(), 200);
  auto tie_b = make_job(JobStatus::queued(), 200);
  for (const auto& j : {late, early, tie_a, tie_b}) testing::write_job_file(jobs(), j);
  auto [first, second] = tie_a.id < tie_b.id ? std::pair{tie_a.id, tie_b.id} : std::pair{tie_b.id, tie_a.id};
  EXPECT_EQ(loaded_ids(), (std::vector<Uuid>{early.id, first, second, late.id}));
}

}  // namespace
}  // namespace quorin::api
