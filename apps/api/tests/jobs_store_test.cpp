// The job table, the change log and the save path.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include <filesystem>

#include "jobs/admission.h"
#include "jobs/change_signal.h"
#include "jobs/job_save.h"
#include "jobs/job_store.h"
#include "jobs_support.h"

namespace quorin::api {
namespace {

namespace fs = std::filesystem;
using testing::make_job;
using testing::make_transcript;
using testing::recovery_with;
using testing::write_job_file;

TEST(JobChangeLogTest, CursorAnswers) {
  testing::JobStoreFixture f;
  auto store = f.open();
  // Right after opening.
  auto fresh = job_changes_since(*store, 0);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->revision, 0u);
  EXPECT_TRUE(fresh->jobs.empty());
  // A cursor kept from an earlier opening is ahead of this one's revisions: reload everything.
  EXPECT_FALSE(job_changes_since(*store, 5).has_value());

  std::vector<Job> jobs;
  for (int i = 0; i < 300; ++i) {
    jobs.push_back(make_job(JobStatus::queued(), static_cast<std::uint64_t>(i)));
    append_job_change(*store, jobs.back());
  }
  EXPECT_EQ(job_change_cursor(*store), 300u);
  EXPECT_FALSE(job_changes_since(*store, 43).has_value());  // 44 was dropped
  auto kept = job_changes_since(*store, 44);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->revision, 300u);
  ASSERT_EQ(kept->jobs.size(), 256u);
  EXPECT_EQ(kept->jobs.front().id, jobs[44].id);
  EXPECT_EQ(kept->jobs.back().id, jobs[299].id);
  auto current = job_changes_since(*store, 300);
  ASSERT_TRUE(current.has_value());
  EXPECT_TRUE(current->jobs.empty());
  EXPECT_FALSE(job_changes_since(*store, 301).has_value());

  // A job changed twice appears twice, older first.
  append_job_change(*store, jobs[0]);
  auto changed = jobs[0];
  changed.status = JobStatus::transcribing();
  append_job_change(*store, changed);
  auto twice = job_changes_since(*store, 300);
  ASSERT_EQ(twice->jobs.size(), 2u);
  EXPECT_EQ(twice->jobs[0].status.state, JobStatus::State::queued);
  EXPECT_EQ(twice->jobs[1].status.state, JobStatus::State::transcribing);

  bump_job_revision(*store);  // revision 303
  EXPECT_FALSE(job_changes_since(*store, 302).has_value());
  auto after_bump = job_changes_since(*store, 303);
  ASSERT_TRUE(after_bump.has_value());
  EXPECT_TRUE(after_bump->jobs.empty());
  append_job_change(*store, jobs[1]);
  EXPECT_EQ(job_changes_since(*store, 303)->jobs.size(), 1u);
}

// Makes every file write beyond a few bytes fail, root included.
class ScopedWriteFailure {
 public:
  ScopedWriteFailure() {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small{16, saved_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~ScopedWriteFailure() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  void (*old_handler_)(int){};
};

TEST(JobTableTest, PendingOrderAndSlotsFollowTheFiles) {
  testing::JobStoreFixture f;
  f.work_slots = create_work_slots(f.limits);
  auto a = make_job(JobStatus::queued(), 200);
  auto b = make_job(JobStatus::transcribing(), 100);
  auto c = make_job(JobStatus::queued(), 200);
  auto done = make_job(JobStatus::failed(cancel_retries_error()), 50);
  for (const auto& j : {a, b, c, done}) write_job_file(f.jobs(), j);
  auto store = f.open();

  auto pending = collect_jobs(*store);
  ASSERT_TRUE(pending.has_value());
  ASSERT_EQ(pending->size(), 3u);
  EXPECT_EQ((*pending)[0].id, b.id);
  // Equal creation times are ordered by the ids' bytes.
  auto [first, second] = a.id < c.id ? std::pair{a.id, c.id} : std::pair{c.id, a.id};
  EXPECT_EQ((*pending)[1].id, first);
  EXPECT_EQ((*pending)[2].id, second);
  EXPECT_EQ(store->pending_slots.size(), 3u);
  EXPECT_EQ(f.work_slots->pending_jobs->load(), 3u);
  EXPECT_EQ(store->indexes->by_idempotency_key.size(), 4u);

  // Queued to transcribing keeps the place and the slot; finishing gives both back.
  ASSERT_TRUE(update_job(*store, first, JobStatus::transcribing(), recovery_with(1)));
  EXPECT_EQ(collect_jobs(*store)->at(1).id, first);
  EXPECT_EQ(f.work_slots->pending_jobs->load(), 3u);
  ASSERT_TRUE(update_job(*store, first, JobStatus::failed(cancel_retries_error()), std::nullopt));
  EXPECT_EQ(collect_jobs(*store)->size(), 2u);
  EXPECT_EQ(f.work_slots->pending_jobs->load(), 2u);
  EXPECT_FALSE(store->pending_slots.contains(first));

  // A pending job whose file has gone makes the listing fail.
  fs::remove(f.jobs() / (second.str() + ".json"));
  auto gone = collect_jobs(*store);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), job_not_found_error());
}

TEST(JobTableTest, EmptyStoreListsNothing) {
  testing::JobStoreFixture f;
  auto store = f.open();
  auto pending = collect_jobs(*store);
  ASSERT_TRUE(pending.has_value());
  EXPECT_TRUE(pending->empty());
}

TEST(JobSaveTest, PublishesInOrderAfterTheFileIsWritten) {
  testing::JobStoreFixture f;
  auto job = make_job(JobStatus::transcribing(), 1000, recovery_with(1));
  write_job_file(f.jobs(), job);
  auto store = f.open();
  auto events = subscribe_job_events(*store);
  auto signal_before = f.changes.value();

  auto result = TranscriptionResult{make_transcript(), CleanupResult::off()};
  auto saved = update_job(*store, job.id, JobStatus::succeeded(result), std::nullopt);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(testing::read_job_file(f.jobs(), job.id), *saved);
  EXPECT_EQ(saved->updated_at_ms, f.clock.now_ms());
  auto got = events.try_recv();
  ASSERT_TRUE(std::holds_alternative<Job>(got));
  EXPECT_EQ(std::get<Job>(got), *saved);
  EXPECT_EQ(job_changes_since(*store, 0)->jobs.size(), 1u);
  EXPECT_EQ(f.changes.value(), signal_before + 1);
  EXPECT_EQ(f.latency->calls,
            std::vector<std::string>{"mark " + job.request.recording_id.str() + " raw_result_durable"});
  // The reservation names the job's file, in the data folder, at the document's size.
  ASSERT_EQ(f.budget->grants.size(), 1u);
  EXPECT_EQ(f.budget->grants[0].key, f.jobs() / (job.id.str() + ".json"));
  EXPECT_EQ(f.budget->grants[0].scope, f.data());
  EXPECT_EQ(f.budget->grants[0].bytes, saved->serialize().size());
  EXPECT_EQ(f.budget->held, 0);

  // A cleanup result on the succeeded job marks the same stage again.
  result.cleanup = CleanupResult::pending();
  ASSERT_TRUE(update_job_status(*store, job.id, JobStatus::succeeded(result)));
  EXPECT_EQ(f.latency->calls.back(), "mark " + job.request.recording_id.str() + " raw_result_durable");
}

// A history deletion holds the job indexes while it removes the latency records: an outcome's
// record made after its save but outside them came back after a deletion that ran in between.
TEST(JobSaveTest, AnOutcomesLatencyRecordIsMadeBeforeTheIndexesAreFreed) {
  testing::JobStoreFixture f;
  auto job = make_job(JobStatus::transcribing(), 1000, recovery_with(1));
  write_job_file(f.jobs(), job);
  auto store = f.open();
  std::optional<bool> indexes_held;
  f.latency->on_job_durable = [&](const Job& saved) {
    EXPECT_EQ(saved.status.state, JobStatus::State::failed);
    std::unique_lock attempt(store->index_lock, std::try_to_lock);
    indexes_held = !attempt.owns_lock();
  };
  ASSERT_TRUE(save_job_outcome(*store, job.id, JobStatus::failed(cancel_retries_error()), recovery_with(1)));
  EXPECT_EQ(indexes_held, true);
}

TEST(JobSaveTest, UnchangedOutcomeWritesNothing) {
  testing::JobStoreFixture f;
  auto job = make_job(JobStatus::failed(cancel_retries_error()));
  write_job_file(f.jobs(), job);
  auto store = f.open();
  auto saved = cancel_job_retries(*store, job.id);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(*saved, job);
  EXPECT_EQ(job_change_cursor(*store), 0u);
  EXPECT_TRUE(f.latency->calls.empty());
  EXPECT_TRUE(f.budget->grants.empty());
}

TEST(JobSaveTest, RefusalsLeaveTheFileAlone) {
  testing::JobStoreFixture f;
  auto job = make_job(JobStatus::transcribing(), 1000, recovery_with(1));
  write_job_file(f.jobs(), job);
  auto store = f.open();
  auto before = testing::read_job_file(f.jobs(), job.id);

  // The document limit: exactly 4 MiB is stored, one byte more is refused.
  auto result_for = [&](std::size_t document_bytes) {
    auto probe = job;
    probe.status = JobStatus::succeeded({make_transcript(""), CleanupResult::off()});
    probe.updated_at_ms = f.clock.now_ms();  // what the save stamps
    auto base = probe.serialize().size();
    return TranscriptionResult{make_transcript(std::string(document_bytes - base, 'a')), CleanupResult::off()};
  };
  auto too_big = update_job(*store, job.id, JobStatus::succeeded(result_for(kMaxJobDocumentBytes + 1)), std::nullopt);
  ASSERT_FALSE(too_big.has_value());
  EXPECT_EQ(too_big.error().code, JobSaveError::Code::result_too_large);
  EXPECT_EQ(too_big.error().error.message, "Job result exceeds the 4 MiB storage limit; retained audio is available.");
  EXPECT_TRUE(too_big.error().error.retryable);
  EXPECT_EQ(testing::read_job_file(f.jobs(), job.id), before);

  f.budget->refusal = ApiError::transient(ErrorCode::rate_limited, "Storage budget reached.");
  auto refused = update_job(*store, job.id, JobStatus::queued(), std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().error, *f.budget->refusal);
  EXPECT_EQ(refused.error().code, JobSaveError::Code::refused);
  EXPECT_EQ(testing::read_job_file(f.jobs(), job.id), before);
  f.budget->refusal.reset();

  auto fits = update_job(*store, job.id, JobStatus::succeeded(result_for(kMaxJobDocumentBytes)), std::nullopt);
  ASSERT_TRUE(fits.has_value());
  EXPECT_EQ(fits->serialize().size(), kMaxJobDocumentBytes);
  EXPECT_EQ(job_change_cursor(*store), 1u);
}

TEST(JobSaveTest, MissingFileIsNotFoundEvenWhenIndexed) {
  testing::JobStoreFixture f;
  auto job = make_job();
  write_job_file(f.jobs(), job);
  auto store = f.open();
  ASSERT_TRUE(collect_jobs(*store));
  fs::remove(f.jobs() / (job.id.str() + ".json"));
  auto saved = update_job(*store, job.id, JobStatus::transcribing(), recovery_with(1));
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().error, job_not_found_error());
}

TEST(JobSaveTest, FailedWriteDropsTheTablesAndTheNextUseRebuildsThem) {
  testing::JobStoreFixture f;
  f.work_slots = create_work_slots(f.limits);
  auto job = make_job(JobStatus::transcribing(), 1000, recovery_with(1));
  write_job_file(f.jobs(), job);
  auto store = f.open();
  ASSERT_TRUE(collect_jobs(*store));
  std::expected<Job, JobSaveError> failed;
  {
    ScopedWriteFailure no_writes;
    failed = update_job(*store, job.id, JobStatus::failed(cancel_retries_error()), std::nullopt);
  }
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().error.code, ErrorCode::storage_failed);
  EXPECT_FALSE(store->indexes.has_value());
  EXPECT_EQ(job_change_cursor(*store), 0u);
  EXPECT_EQ(f.work_slots->pending_jobs->load(), 1u);  // the job still waits, so it keeps its slot
  EXPECT_EQ(f.budget->held, 0);

  auto retried = update_job(*store, job.id, JobStatus::failed(cancel_retries_error()), std::nullopt);
  ASSERT_TRUE(retried.has_value());
  EXPECT_TRUE(store->indexes.has_value());
  EXPECT_EQ(f.work_slots->pending_jobs->load(), 0u);
}

TEST(JobSaveTest, SecondSaveIsJudgedAgainstTheFirst) {
  testing::JobStoreFixture f;
  auto job = make_job(JobStatus::transcribing(), 1000, recovery_with(1));
  write_job_file(f.jobs(), job);
  auto store = f.open();
  ASSERT_TRUE(update_job(*store, job.id, JobStatus::failed(cancel_retries_error()), std::nullopt));
  auto late = update_job(*store, job.id, JobStatus::succeeded({make_transcript(), CleanupResult::off()}), std::nullopt);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().error.code, ErrorCode::idempotency_conflict);
}

}  // namespace
}  // namespace quorin::api
