// Opening the data folder: the lock file, the clean-up of what a stop left, and the recovery of
// jobs interrupted in the middle of a transcription.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "config_support.h"
#include "jobs/admission.h"
#include "jobs/job_loading.h"
#include "jobs/job_save.h"
#include "jobs/opening.h"
#include "jobs/recovery.h"
#include "jobs_support.h"

namespace quorin::api {
namespace {

namespace fs = std::filesystem;
using testing::make_job;
using testing::recovery_with;
using State = JobStatus::State;

using quorin::testing::write_text;

class OpeningTest : public ::testing::Test {
 protected:
  fs::path data() const { return dir.path() / "user" / "Data"; }
  fs::path jobs() const { return data() / "jobs"; }

  JobStoreOpening opening() {
    JobStoreOpening o;
    o.data_dir = data();
    o.modes_dir = dir.path() / "user" / "State" / "modes";
    o.budget = budget;
    o.make_recordings = [this](const RecordingStoreSetup& setup) {
      setups.push_back(setup);
      return recordings;
    };
    o.latency = latency;
    o.clock = &clock;
    return o;
  }
  ApiResult<OpenedJobStore> open() { return open_job_store(opening()); }

  quorin::testing::TempDir dir;
  FakeClock clock{1'700'000'000'000};
  std::shared_ptr<testing::FakeRecordings> recordings = std::make_shared<testing::FakeRecordings>();
  std::shared_ptr<testing::RecordingLatency> latency = std::make_shared<testing::RecordingLatency>();
  std::shared_ptr<testing::FakeBudget> budget = std::make_shared<testing::FakeBudget>();
  std::vector<RecordingStoreSetup> setups;
};

TEST_F(OpeningTest, FirstStartLaysOutTheDataFolder) {
  auto opened = open();
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  EXPECT_EQ(testing::folder_names(data()), (std::set<std::string>{"quorin.lock", "previews", "recordings", "jobs"}));
  EXPECT_EQ(fs::file_size(data() / "quorin.lock"), 0u);
  for (auto name : {"previews", "recordings", "jobs"}) {
    EXPECT_TRUE(fs::is_empty(data() / name)) << name;
    EXPECT_EQ(fs::status(data() / name).permissions(), fs::perms::owner_all) << name;
  }
  EXPECT_EQ(fs::status(data()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(opened->previews_dir, data() / "previews");
  EXPECT_EQ(opened->jobs->jobs_dir, jobs());
  EXPECT_EQ(job_change_cursor(*opened->jobs), 0u);
  EXPECT_EQ(opened->recordings, recordings);
  ASSERT_EQ(setups.size(), 1u);
  EXPECT_EQ(setups[0].recordings_dir, data() / "recordings");
  EXPECT_EQ(setups[0].data_dir, data());
  EXPECT_EQ(setups[0].device_upload_concurrency, budget->configured.device_upload_concurrency);
  EXPECT_EQ(budget->noted, std::vector<fs::path>{dir.path() / "user" / "State" / "modes"});
  EXPECT_EQ(opened->jobs->work_slots, opened->work_slots.parent);
}

TEST_F(OpeningTest, SecondOpenIsRefusedAndTouchesNothing) {
  auto first = open();
  ASSERT_TRUE(first.has_value());
  // What a second opening would clean up or recover, were it let in.
  write_text(data() / "previews" / "draft.pcm", "audio");
  auto staging = data() / "recordings" / (Uuid::generate_v4().str() + ".uploading");
  fs::create_directories(staging);
  auto interrupted = make_job(JobStatus::transcribing(), 1, recovery_with(1));
  testing::write_job_file(jobs(), interrupted);
  auto before = testing::folder_names(data() / "recordings");
  auto job_text = read_file(jobs() / (interrupted.id.str() + ".json")).value();

  auto second = open();
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), ApiError::transient(ErrorCode::storage_failed, std::string(kDataDirInUseMessage)));
  EXPECT_TRUE(fs::exists(data() / "previews" / "draft.pcm"));
  EXPECT_EQ(testing::folder_names(data() / "recordings"), before);
  EXPECT_EQ(read_file(jobs() / (interrupted.id.str() + ".json")).value(), job_text);
  EXPECT_TRUE(latency->calls.empty());
  EXPECT_EQ(setups.size(), 1u);

  // Once the first opening is gone the folder opens again, and the stop is cleaned up.
  first = std::unexpected(storage_error());
  auto third = open();
  ASSERT_TRUE(third.has_value());
  EXPECT_TRUE(fs::is_empty(data() / "previews"));
  EXPECT_FALSE(fs::exists(staging));
}

TEST_F(OpeningTest, SecondProcessIsRefused) {
  auto first = open();
  ASSERT_TRUE(first.has_value());
  write_text(data() / "previews" / "draft.pcm", "audio");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto refused = open_job_store(opening());
    ::_exit(!refused && refused.error().message == kDataDirInUseMessage ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(fs::exists(data() / "previews" / "draft.pcm"));
}

TEST_F(OpeningTest, LeftoverLockFileIsReusedAsItIs) {
  fs::create_directories(data());
  write_text(data() / "quorin.lock", "pid 4242");
  ASSERT_TRUE(open().has_value());
  EXPECT_EQ(read_file(data() / "quorin.lock").value(), "pid 4242");
}

TEST_F(OpeningTest, PreviewsAreEmptiedAndOnlyStaleStagingFoldersRemoved) {
  fs::create_directories(data() / "previews" / "nested");
  write_text(data() / "previews" / "nested" / "a.pcm", "x");
  write_text(data() / "previews" / "b.json", "{}");
  auto recordings_dir = data() / "recordings";
  fs::create_directories(recordings_dir);
  auto outside = dir.path() / "outside";
  fs::create_directories(outside);

  auto id = Uuid::generate_v4().str();
  auto upper = id;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  auto simple = id;
  std::erase(simple, '-');
  struct Entry {
    std::string name;
    enum { folder, folder_with_journal, file, link } kind;
    bool removed;
  };
  const Entry entries[] = {
      {id + ".uploading", Entry::folder, true},
      {upper + "a.uploading", Entry::folder, false},  // not a UUID
      {Uuid::generate_v4().str() + ".uploading", Entry::folder_with_journal, false},
      {simple + ".uploading", Entry::folder, true},
      {"{" + upper + "}.uploading", Entry::folder, true},
      {"urn:uuid:" + Uuid::generate_v4().str() + ".uploading", Entry::folder, true},
      {Uuid::generate_v4().str() + ".UPLOADING", Entry::folder, false},
      {Uuid::generate_v4().str() + ".Uploading", Entry::folder, false},
      {"draft.uploading", Entry::folder, false},
      {".uploading", Entry::folder, false},
      {Uuid::generate_v4().str() + ".uploading", Entry::file, false},
      {Uuid::generate_v4().str() + ".uploading", Entry::link, false},
      {Uuid::generate_v4().str(), Entry::folder, false},
  };
  for (const auto& e : entries) {
    auto path = recordings_dir / e.name;
    switch (e.kind) {
      case Entry::folder:
        fs::create_directories(path / "part");
        break;
      case Entry::folder_with_journal:
        fs::create_directories(path);
        write_text(path / "upload.json", "{}");
        break;
      case Entry::file:
        write_text(path, "x");
        break;
      case Entry::link:
        fs::create_directory_symlink(outside, path);
        break;
    }
  }
  ASSERT_TRUE(open().has_value());
  EXPECT_TRUE(fs::is_empty(data() / "previews"));
  for (const auto& e : entries)
    EXPECT_EQ(fs::exists(fs::symlink_status(recordings_dir / e.name)), !e.removed) << e.name;
  EXPECT_TRUE(fs::exists(outside));
}

// Temporary files of writes a kill cut short are swept, but only names of the store's own form:
// the data folder is shared with other writers.
TEST_F(OpeningTest, LeftoverTemporaryFilesOfItsOwnAreSwept) {
  fs::create_directories(jobs());
  auto u = [] { return Uuid::generate_v4().str(); };
  const struct {
    fs::path path;
    bool swept;
  } files[] = {
      {jobs() / (u() + "." + u() + ".tmp"), true},
      {jobs() / ("anything." + u() + ".tmp"), true},
      {jobs() / (u() + ".tmp"), false},  // no stem: not a temporary name
      {jobs() / ("a." + u() + ".tmp.keep"), false},
      {data() / ("latency." + u() + ".tmp"), true},
      {data() / ("settings." + u() + ".tmp"), false},  // another writer's
      {data() / ("xlatency." + u() + ".tmp"), false},
      {data() / "latency.json", false},
  };
  for (const auto& f : files) write_text(f.path, "{}");
  ASSERT_TRUE(open().has_value());
  for (const auto& f : files) EXPECT_EQ(fs::exists(f.path), !f.swept) << f.path;
}

TEST_F(OpeningTest, InvalidLimitFailsAfterTheFoldersExistAndReleasesTheLock) {
  {
    auto bad = opening();
    bad.limits = testing::config_of({{"QUORIN_MAX_JOBS", "0"}}).limits;
    auto refused = open_job_store(std::move(bad));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              ApiError::permanent(ErrorCode::invalid_request, "QUORIN_MAX_JOBS must be a positive integer."));
    for (auto name : {"previews", "recordings", "jobs"}) EXPECT_TRUE(fs::is_directory(data() / name)) << name;
  }
  EXPECT_TRUE(open().has_value());
}

TEST_F(OpeningTest, DamagedRecordDoesNotStopTheOpening) {
  auto good = make_job(JobStatus::queued(), 5);
  testing::write_job_file(jobs(), good);
  auto damaged = jobs() / (Uuid::generate_v4().str() + ".json");
  write_text(damaged, R"({"id":)");
  auto opened = open();
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(collect_jobs(*opened->jobs).value(), std::vector<Job>{good});
  fs::path aside = damaged;
  aside += ".damaged-1700000000000";
  EXPECT_EQ(read_file(aside).value(), R"({"id":)");
}

TEST_F(OpeningTest, UnreadableRecordFailsTheOpeningAndFreesTheLock) {
  testing::write_job_file(jobs(), make_job());
  fs::create_directory(jobs() / (Uuid::generate_v4().str() + ".json"));
  auto refused = open();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), storage_error());
  fs::remove_all(jobs());
  EXPECT_TRUE(open().has_value());
}

// The recovery decision, with a fixed clock.
TEST(InterruptedJobTest, Decision) {
  constexpr std::uint64_t now = 1'700'000'000'000;
  const auto interrupted = interrupted_attempt_error();
  struct Case {
    const char* what;
    std::optional<RecognitionRecovery> stored;
    State state;
    std::optional<std::uint64_t> next_retry;
    std::optional<ApiError> error;
    bool failure_added;
  };
  auto waiting = recovery_with(0);
  waiting.next_retry_at_ms = 77;
  waiting.waiting_for_capacity = true;
  const Case cases[] = {
      {"no recovery", std::nullopt, State::queued, std::nullopt, std::nullopt, false},
      {"no attempt started", waiting, State::queued, 77, std::nullopt, false},
      {"one attempt", recovery_with(1), State::queued, now + 2000, std::nullopt, true},
      {"two attempts", recovery_with(2), State::queued, now + 5000, std::nullopt, true},
      {"three attempts", recovery_with(3), State::failed, std::nullopt, interrupted, true},
      {"nine attempts", recovery_with(9), State::failed, std::nullopt, interrupted, true},
      {"canceled", recovery_with(2, true), State::failed, std::nullopt, cancel_retries_error(), true},
      {"canceled before starting", recovery_with(0, true), State::queued, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto job = make_job(JobStatus::transcribing(), 1, c.stored);
    auto earlier = RecognitionFailure{1, 5, ApiError::transient(ErrorCode::provider_failed, "x")};
    if (job.recovery) job.recovery->failures.push_back(earlier);
    auto out = recover_interrupted_job(job, now);
    EXPECT_EQ(out.id, job.id) << c.what;
    EXPECT_EQ(out.status.state, c.state) << c.what;
    EXPECT_EQ(out.status.error, c.error) << c.what;
    EXPECT_EQ(out.recovery.next_retry_at_ms, c.next_retry) << c.what;
    auto stored = c.stored.value_or(RecognitionRecovery{});
    EXPECT_EQ(out.recovery.attempts_started, stored.attempts_started) << c.what;
    EXPECT_EQ(out.recovery.canceled, stored.canceled) << c.what;
    auto& failures = out.recovery.failures;
    ASSERT_EQ(failures.size(), (c.stored ? 1u : 0u) + (c.failure_added ? 1u : 0u)) << c.what;
    if (c.stored) {
      EXPECT_EQ(failures.front(), earlier) << c.what;
    }
    if (c.failure_added) {
      EXPECT_EQ(failures.back(), (RecognitionFailure{stored.attempts_started, now, interrupted})) << c.what;
      EXPECT_FALSE(out.recovery.waiting_for_capacity) << c.what;
    } else {
      EXPECT_EQ(out.recovery.waiting_for_capacity, stored.waiting_for_capacity) << c.what;
    }
  }
  EXPECT_TRUE(interrupted.retryable);
  EXPECT_EQ(interrupted.message, "Quorin stopped during transcription; saved audio is retained.");
  // Saturating retry time; a clock before 1970 reads 0.
  EXPECT_EQ(recover_interrupted_job(make_job(JobStatus::transcribing(), 1, recovery_with(1)), UINT64_MAX - 5)
                .recovery.next_retry_at_ms,
            UINT64_MAX);
  EXPECT_EQ(
      recover_interrupted_job(make_job(JobStatus::transcribing(), 1, recovery_with(2)), 0).recovery.next_retry_at_ms,
      5000u);
}

TEST_F(OpeningTest, InterruptedJobsAreSettledOldestFirst) {
  auto queued = make_job(JobStatus::queued(), 10);
  auto retry = make_job(JobStatus::transcribing(), 30, recovery_with(1));
  auto exhausted = make_job(JobStatus::transcribing(), 20, recovery_with(3));
  auto canceled_early = make_job(JobStatus::transcribing(), 40, recovery_with(0, true));
  auto no_recovery = make_job(JobStatus::transcribing(), 50, std::nullopt);
  auto finished = make_job(JobStatus::failed(cancel_retries_error()), 5);
  for (const auto& j : {queued, retry, exhausted, canceled_early, no_recovery, finished})
    testing::write_job_file(jobs(), j);
  auto untouched = read_file(jobs() / (queued.id.str() + ".json")).value();

  auto opened = open();
  ASSERT_TRUE(opened.has_value());
  const auto now = clock.now_ms();

  auto r = testing::read_job_file(jobs(), retry.id);
  EXPECT_EQ(r.status.state, State::queued);
  EXPECT_EQ(r.recovery->next_retry_at_ms, now + 2000);
  EXPECT_EQ(r.updated_at_ms, now);
  auto e = testing::read_job_file(jobs(), exhausted.id);
  EXPECT_EQ(e.status.error, interrupted_attempt_error());
  auto c = testing::read_job_file(jobs(), canceled_early.id);
  EXPECT_EQ(c.status.error, cancel_retries_error());  // the save turns the queued decision into a failure
  EXPECT_TRUE(c.recovery->failures.empty());
  auto n = testing::read_job_file(jobs(), no_recovery.id);
  EXPECT_EQ(n.status.state, State::queued);
  EXPECT_EQ(n.recovery, RecognitionRecovery{});
  EXPECT_EQ(read_file(jobs() / (queued.id.str() + ".json")).value(), untouched);

  // Latency attempts closed and changes logged in creation order, from revision 1.
  std::vector<std::string> closes;
  for (const auto& call : latency->calls)
    if (call.starts_with("close ")) closes.push_back(call);
  EXPECT_EQ(closes,
            (std::vector<std::string>{
                "close latency.json " + exhausted.id.str(), "close latency.json " + retry.id.str(),
                "close latency.json " + canceled_early.id.str(), "close latency.json " + no_recovery.id.str()}));
  auto changes = job_changes_since(*opened->jobs, 0);
  ASSERT_TRUE(changes.has_value());
  ASSERT_EQ(changes->revision, 4u);
  std::vector<Uuid> order;
  for (const auto& j : changes->jobs) order.push_back(j.id);
  EXPECT_EQ(order, (std::vector<Uuid>{exhausted.id, retry.id, canceled_early.id, no_recovery.id}));
  EXPECT_FALSE(fs::exists(data() / "latency.json"));
}

TEST_F(OpeningTest, FailedRecoveryWriteDoesNotStopTheOthers) {
  auto first = make_job(JobStatus::transcribing(), 10, recovery_with(1));
  auto second = make_job(JobStatus::transcribing(), 20, recovery_with(2));
  for (const auto& j : {first, second}) testing::write_job_file(jobs(), j);
  budget->refusal = ApiError::transient(ErrorCode::rate_limited, "Storage budget reached.");
  auto opened = open();
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(testing::read_job_file(jobs(), first.id).status.state, State::transcribing);
  EXPECT_EQ(testing::read_job_file(jobs(), second.id).status.state, State::transcribing);
  budget->refusal.reset();
  EXPECT_EQ(job_change_cursor(*opened->jobs), 0u);
}

// A process killed in the middle of a transcription: the next opening settles its jobs.
TEST_F(OpeningTest, JobsOfAKilledProcessAreSettledOnTheNextOpening) {
  auto retried = testing::make_request();
  auto exhausted = testing::make_request();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto o = opening();
    o.clock = &Clock::system();
    auto opened = open_job_store(std::move(o));
    if (!opened) ::_exit(2);
    auto& store = *opened->jobs;
    for (auto [request, attempts] : {std::pair{retried, 1}, std::pair{exhausted, 3}}) {
      auto job = admit_transcription_request(store, request);
      if (!job) ::_exit(3);
      // The worker's stages up to the running attempt.
      if (!update_job(store, job->id, JobStatus::transcribing(), recovery_with(static_cast<std::uint64_t>(attempts))))
        ::_exit(4);
    }
    ::kill(::getpid(), SIGKILL);
    ::_exit(5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);
  ASSERT_EQ(WTERMSIG(status), SIGKILL);

  auto opened = open();
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  const auto now = clock.now_ms();
  auto jobs_now = load_job_records(jobs(), clock).value();
  ASSERT_EQ(jobs_now.size(), 2u);
  for (const auto& job : jobs_now) {
    ASSERT_TRUE(job.recovery.has_value());
    ASSERT_EQ(job.recovery->failures.size(), 1u);
    EXPECT_EQ(job.recovery->failures[0].error, interrupted_attempt_error());
    EXPECT_EQ(job.recovery->failures[0].at_ms, now);
    if (job.request.idempotency_key == retried.idempotency_key) {
      EXPECT_EQ(job.status.state, State::queued);
      EXPECT_EQ(job.recovery->next_retry_at_ms, now + 2000);
      EXPECT_EQ(job.recovery->failures[0].attempt, 1u);
    } else {
      EXPECT_EQ(job.status, JobStatus::failed(interrupted_attempt_error()));
      EXPECT_FALSE(job.recovery->next_retry_at_ms.has_value());
      EXPECT_EQ(job.recovery->failures[0].attempt, 3u);
    }
  }
  // The queued one waits with its slot; the failed one gave its slot back.
  EXPECT_EQ(opened->work_slots.parent->pending_jobs->load(), 1u);
}

}  // namespace
}  // namespace quorin::api
