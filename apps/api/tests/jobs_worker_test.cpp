// The transcription worker with scripted providers: states, retries at +2 s and +5 s, capacity
// waits, the time-out, cancelled retries, crashes and outcomes that cannot be stored.
#include <gtest/gtest.h>

#include <fstream>

#include "jobs/recovery.h"
#include "jobs/transitions.h"
#include "runtime_support.h"
#include "test_support.h"

namespace quorin::api {
namespace {

using testing::Answer;
using testing::retryable_failure;
using testing::RuntimeFixture;
using State = JobStatus::State;
namespace fs = std::filesystem;

constexpr std::uint64_t kStart = 1'700'000'000'000;

TEST(WorkerTest, QueuedThenTranscribingThenSucceeded) {
  RuntimeFixture f;
  f.open();
  auto job = f.admit(f.add_recording());
  EXPECT_EQ(job.status.state, State::queued);
  f.provider->script({Answer::blocked()});
  {
    auto pass = f.pass_in_background();
    ASSERT_TRUE(f.provider->wait_started(1));
    auto running = f.stored(job.id);
    EXPECT_EQ(running.status.state, State::transcribing);
    EXPECT_EQ(running.recovery->attempts_started, 1u);
    EXPECT_FALSE(running.recovery->next_retry_at_ms);
    f.provider->release();
  }
  ASSERT_TRUE(f.background_result.has_value());
  auto done = f.stored(job.id);
  ASSERT_EQ(done.status.state, State::succeeded);
  EXPECT_EQ(done.status.result->transcript.raw_text, "shalom");
  EXPECT_EQ(done.status.result->cleanup, CleanupResult::off());
  EXPECT_TRUE(done.recovery->failures.empty());
  EXPECT_EQ(f.mode_store->processed_jobs(), std::vector<Uuid>{job.id});  // the live mode started
  EXPECT_TRUE(f.runtime->unsaved_outcomes().updates.empty());

  // A job with cleanup enabled keeps it pending for the cleanup to settle.
  auto with_cleanup = f.admit(f.add_recording(), ProviderId::openai, true);
  ASSERT_TRUE(f.pass());
  EXPECT_EQ(f.stored(with_cleanup.id).status.result->cleanup, CleanupResult::pending());
}

TEST(WorkerTest, TheWorkerThreadRunsAJobAsSoonAsItIsAdmitted) {
  RuntimeFixture f;
  auto setup = f.setup();
  setup.start_worker = true;
  // A worker that only polled would never come back for the jobs admitted after its first pass.
  setup.worker_poll = std::chrono::hours(24);
  f.runtime = JobRuntime::open(setup).value();
  auto succeeded = [&](const Uuid& id) {
    return quorin::testing::eventually([&] { return f.stored(id).status.state == State::succeeded; });
  };
  // Admitted through the store itself, as every admission is: nobody wakes the worker by hand.
  auto first = f.admit(f.add_recording());
  ASSERT_TRUE(succeeded(first.id));
  auto second = f.admit(f.add_recording());
  EXPECT_TRUE(succeeded(second.id));
}

TEST(WorkerTest, RetryableFailuresRetryAfterTwoThenFiveSecondsThenFail) {
  RuntimeFixture f;
  f.open();
  auto job = f.admit(f.add_recording());
  f.provider->script(
      {Answer::fail(retryable_failure()), Answer::fail(retryable_failure()), Answer::fail(retryable_failure())});

  ASSERT_TRUE(f.pass());
  auto first = f.stored(job.id);
  EXPECT_EQ(first.status.state, State::queued);
  EXPECT_EQ(first.recovery->next_retry_at_ms, kStart + 2000);
  ASSERT_EQ(first.recovery->failures.size(), 1u);
  EXPECT_EQ(first.recovery->failures[0].attempt, 1u);

  f.advance(std::chrono::milliseconds(1999));
  ASSERT_TRUE(f.pass());
  EXPECT_EQ(f.provider->started(), 1);  // not due yet, and nothing saved
  EXPECT_EQ(f.stored(job.id), first);

  f.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(f.pass());
  auto second = f.stored(job.id);
  EXPECT_EQ(second.status.state, State::queued);
  EXPECT_EQ(second.recovery->next_retry_at_ms, kStart + 2000 + 5000);
  EXPECT_EQ(second.recovery->failures.size(), 2u);
  EXPECT_EQ(second.recovery->failures[1].attempt, 2u);

  f.advance(std::chrono::milliseconds(5000));
  ASSERT_TRUE(f.pass());
  auto last = f.stored(job.id);
  ASSERT_EQ(last.status.state, State::failed);
  EXPECT_EQ(*last.status.error, retryable_failure());
  EXPECT_EQ(last.recovery->attempts_started, 3u);
  EXPECT_EQ(last.recovery->failures.size(), 3u);
  EXPECT_EQ(last.recovery->failures[2].attempt, 3u);
  EXPECT_TRUE(f.mode_store->processed_jobs().empty());  // a failed job has no live mode
}

TEST(WorkerTest, RetryDelaysAndErrorsThatEarnNoRetry) {
  struct Case {
    const char* name;
    ApiError error;
    std::optional<std::uint64_t> next_retry;  // after the first attempt; none means failed
  } cases[] = {
      {"longer retry-after", retryable_failure(30000), kStart + 30000},
      {"shorter retry-after", retryable_failure(1000), kStart + 2000},
      {"rate limited", ApiError::transient(ErrorCode::rate_limited, "Slow down."), kStart + 2000},
      {"authentication", ApiError::permanent(ErrorCode::authentication_failed, "Provider rejected the key."),
       std::nullopt},
      {"retryable but not a provider failure", ApiError::transient(ErrorCode::storage_failed, "Disk."), std::nullopt},
  };
  for (const auto& c : cases) {
    RuntimeFixture f;
    f.open();
    auto job = f.admit(f.add_recording());
    f.provider->script({Answer::fail(c.error)});
    ASSERT_TRUE(f.pass()) << c.name;
    auto saved = f.stored(job.id);
    EXPECT_EQ(saved.recovery->failures.size(), 1u) << c.name;
    if (c.next_retry) {
      EXPECT_EQ(saved.status.state, State::queued) << c.name;
      EXPECT_EQ(saved.recovery->next_retry_at_ms, c.next_retry) << c.name;
    } else {
      EXPECT_EQ(saved.status.state, State::failed) << c.name;
      EXPECT_EQ(*saved.status.error, c.error) << c.name;
    }
  }
}

TEST(WorkerTest, FailuresBeforeAnAttemptStartNone) {
  RuntimeFixture f;
  f.open();
  // No provider for openrouter.
  auto unregistered = f.admit(f.add_recording(), ProviderId::openrouter);
  // Audio deleted after admission.
  auto recording = f.add_recording();
  auto no_audio = f.admit(recording);
  ASSERT_TRUE(delete_recording(*f.runtime->recordings(), recording));
  ASSERT_TRUE(f.pass());
  EXPECT_EQ(f.provider->started(), 0);

  auto a = f.stored(unregistered.id);
  ASSERT_EQ(a.status.state, State::failed);
  EXPECT_EQ(*a.status.error, provider_not_registered_error());
  EXPECT_EQ(a.recovery->attempts_started, 0u);
  ASSERT_EQ(a.recovery->failures.size(), 1u);
  EXPECT_EQ(a.recovery->failures[0].attempt, 0u);
  auto b = f.stored(no_audio.id);
  ASSERT_EQ(b.status.state, State::failed);
  EXPECT_EQ(b.status.error->code, ErrorCode::audio_not_saved);
  EXPECT_EQ(b.recovery->attempts_started, 0u);
}

TEST(WorkerTest, ExhaustedJobsFailWithoutAnotherAttempt) {
  RuntimeFixture f;
  f.open();
  auto with_failure = f.admit(f.add_recording());
  auto without = f.admit(f.add_recording());
  auto recovery = testing::recovery_with(3);
  ASSERT_TRUE(update_job(*f.runtime->jobs(), without.id, JobStatus::queued(), recovery));
  recovery.failures.push_back({3, kStart, retryable_failure()});
  ASSERT_TRUE(update_job(*f.runtime->jobs(), with_failure.id, JobStatus::queued(), recovery));
  ASSERT_TRUE(f.pass());
  EXPECT_EQ(f.provider->started(), 0);
  EXPECT_EQ(*f.stored(with_failure.id).status.error, retryable_failure());
  EXPECT_EQ(*f.stored(without.id).status.error, retries_exhausted_error());
}

TEST(WorkerTest, OlderJobsRunFirst) {
  RuntimeFixture f;
  f.open();
  auto first_recording = f.add_recording();
  f.admit(first_recording);
  f.advance(std::chrono::milliseconds(1));
  auto second_recording = f.add_recording();
  f.admit(second_recording);
  ASSERT_TRUE(f.pass());
  EXPECT_EQ(f.provider->recognised, (std::vector<Uuid>{first_recording, second_recording}));
}

TEST(WorkerTest, CapacityWaitsAreSavedOnceAndClearedByTheAttempt) {
  RuntimeFixture f;
  f.open();
  auto job = f.admit(f.add_recording());
  auto held = try_acquire_work_permits(f.runtime->work_slots());
  ASSERT_TRUE(held);
  ASSERT_TRUE(f.pass());
  auto waiting = f.stored(job.id);
  EXPECT_EQ(waiting.status.state, State::queued);
  EXPECT_TRUE(waiting.recovery->waiting_for_capacity);
  EXPECT_EQ(waiting.recovery->attempts_started, 0u);
  f.advance(std::chrono::milliseconds(10));
  ASSERT_TRUE(f.pass());
  EXPECT_EQ(f.stored(job.id), waiting);  // nothing saved while still waiting
  EXPECT_EQ(f.provider->started(), 0);

  held.reset();
  ASSERT_TRUE(f.pass());
  auto done = f.stored(job.id);
  EXPECT_EQ(done.status.state, State::succeeded);
  EXPECT_FALSE(done.recovery->waiting_for_capacity);

  // A retry waits while its provider is not ready for one.
  auto retry = f.admit(f.add_recording());
  f.provider->script({Answer::fail(retryable_failure())});
  ASSERT_TRUE(f.pass());
  f.provider->retry_ready = false;
  f.advance(std::chrono::milliseconds(2000));
  ASSERT_TRUE(f.pass());
  EXPECT_TRUE(f.stored(retry.id).recovery->waiting_for_capacity);
  EXPECT_EQ(f.provider->started(), 2);
  f.provider->retry_ready = true;
  ASSERT_TRUE(f.pass());
  EXPECT_EQ(f.stored(retry.id).status.state, State::succeeded);
}

TEST(WorkerTest, RecognitionPastTheWorkTimeOutIsAbandonedAndRetried) {
  for (bool honours_stop : {true, false}) {
    RuntimeFixture f;
    f.open();
    auto job = f.admit(f.add_recording());
    f.provider->script({Answer::blocked(honours_stop)});
    {
      auto pass = f.pass_in_background();
      ASSERT_TRUE(f.provider->wait_started(1));
      ASSERT_TRUE(f.timer.wait_entered(1));
      f.advance(std::chrono::seconds(899));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_EQ(f.stored(job.id).status.state, State::transcribing);
      f.advance(std::chrono::seconds(1));
    }
    ASSERT_EQ(f.timer.limits(), std::vector<std::chrono::milliseconds>{std::chrono::seconds(900)});
    auto saved = f.stored(job.id);
    ASSERT_EQ(saved.status.state, State::queued) << honours_stop;
    EXPECT_EQ(saved.recovery->failures.back().error, work_timeout_error());
    EXPECT_EQ(saved.recovery->next_retry_at_ms, kStart + 900'000 + 2000);
    // The permits are free again, also while an abandoned recognition still runs.
    EXPECT_TRUE(try_acquire_work_permits(f.runtime->work_slots()));
    f.provider->release();
  }
}

TEST(WorkerTest, ACrashedRecognitionFailsWithoutRetry) {
  RuntimeFixture f;
  f.open();
  auto job = f.admit(f.add_recording());
  f.provider->script({Answer::crashing()});
  ASSERT_TRUE(f.pass());
  auto saved = f.stored(job.id);
  ASSERT_EQ(saved.status.state, State::failed);
  EXPECT_EQ(*saved.status.error, worker_stopped_error());
}

TEST(WorkerTest, CancelledRetriesStopTheJob) {
  RuntimeFixture f;
  f.open();
  // Waiting for its retry: failed at once, and the worker leaves it alone.
  auto waiting = f.admit(f.add_recording());
  f.provider->script({Answer::fail(retryable_failure())});
  ASSERT_TRUE(f.pass());
  auto canceled = cancel_job_retries(*f.runtime->jobs(), waiting.id);
  ASSERT_TRUE(canceled);
  EXPECT_EQ(canceled->status, JobStatus::failed(cancel_retries_error()));
  EXPECT_TRUE(canceled->recovery->canceled);
  EXPECT_EQ(canceled->recovery->failures.size(), 1u);
  f.advance(std::chrono::seconds(10));
  ASSERT_TRUE(f.pass());
  EXPECT_EQ(f.provider->started(), 1);

  // During a recognition: the retry it would schedule is stored as the cancellation, and no live
  // mode starts; a transcript that arrives is still kept.
  for (bool succeeds : {false, true}) {
    auto job = f.admit(f.add_recording());
    f.provider->script({Answer::blocked(), succeeds ? Answer::ok("kept") : Answer::fail(retryable_failure())});
    int before = f.provider->started();
    {
      auto pass = f.pass_in_background();
      ASSERT_TRUE(f.provider->wait_started(before + 1));
      auto during = cancel_job_retries(*f.runtime->jobs(), job.id);
      ASSERT_TRUE(during);
      EXPECT_EQ(during->status.state, State::transcribing);
      EXPECT_TRUE(during->recovery->canceled);
      f.provider->release();
    }
    auto saved = f.stored(job.id);
    if (succeeds)
      EXPECT_EQ(saved.status.result->transcript.raw_text, "kept");
    else
      EXPECT_EQ(saved.status, JobStatus::failed(cancel_retries_error()));
    auto processed = f.mode_store->processed_jobs();
    EXPECT_EQ(std::count(processed.begin(), processed.end(), job.id), 0);
  }
}

TEST(WorkerTest, InterruptedJobsAreRecoveredAtOpeningAndByThePass) {
  RuntimeFixture f;
  // Jobs a stop left "transcribing", written before the runtime opens.
  auto early = testing::make_job(JobStatus::transcribing(), kStart - 10, testing::recovery_with(1));
  auto canceled = testing::make_job(JobStatus::transcribing(), kStart - 9, testing::recovery_with(1, true));
  auto last_try = testing::make_job(JobStatus::transcribing(), kStart - 8, testing::recovery_with(3));
  for (const auto& job : {early, canceled, last_try}) testing::write_job_file(f.data() / "jobs", job);
  f.open();
  auto queued = f.stored(early.id);
  EXPECT_EQ(queued.status.state, State::queued);
  EXPECT_EQ(queued.recovery->next_retry_at_ms, kStart + 2000);
  EXPECT_EQ(queued.recovery->failures.back().error, interrupted_attempt_error());
  EXPECT_EQ(f.stored(canceled.id).status, JobStatus::failed(cancel_retries_error()));
  EXPECT_EQ(f.stored(last_try.id).status, JobStatus::failed(interrupted_attempt_error()));

  // A job found transcribing by a pass (its attempt's end was never stored) is taken up the same
  // way; with no attempt started it runs in the same pass.
  auto job = f.admit(f.add_recording());
  ASSERT_TRUE(update_job(*f.runtime->jobs(), job.id, JobStatus::transcribing(), RecognitionRecovery{}));
  ASSERT_TRUE(f.pass());
  EXPECT_EQ(f.stored(job.id).status.state, State::succeeded);
  EXPECT_EQ(f.stored(early.id).status.state, State::queued);  // its recording is gone, but it is not due yet
  f.advance(std::chrono::milliseconds(2000));
  ASSERT_TRUE(f.pass());
  EXPECT_EQ(f.stored(early.id).status.error->code, ErrorCode::recording_not_found);
}

TEST(WorkerTest, AnOutcomeThatCannotBeStoredYetBlocksNewAttemptsUntilItIs) {
  RuntimeFixture f;
  f.open();
  auto job = f.admit(f.add_recording());
  f.advance(std::chrono::milliseconds(1));
  auto next = f.admit(f.add_recording());
  auto file = f.data() / "jobs" / (job.id.str() + ".json");
  f.provider->script({Answer::blocked()});
  {
    auto pass = f.pass_in_background();
    ASSERT_TRUE(f.provider->wait_started(1));
    // The job's record becomes unreadable while it is recognised.
    fs::rename(file, f.dir.path() / "aside.json");
    fs::create_directory(file);
    f.provider->release();
  }
  ASSERT_FALSE(f.background_result);
  EXPECT_EQ(f.background_result.error().code, ErrorCode::storage_failed);
  ASSERT_EQ(f.runtime->unsaved_outcomes().updates.size(), 1u);
  ASSERT_FALSE(f.pass());
  EXPECT_EQ(f.provider->started(), 1);  // the second job waits for the first outcome

  fs::remove(file);
  fs::rename(f.dir.path() / "aside.json", file);
  ASSERT_TRUE(f.pass());
  EXPECT_TRUE(f.runtime->unsaved_outcomes().updates.empty());
  EXPECT_EQ(f.stored(job.id).status.state, State::succeeded);
  EXPECT_EQ(f.stored(next.id).status.state, State::succeeded);
}

TEST(WorkerTest, AnOutcomeThatCanNeverBeStoredFailsTheJobAndTheQueueGoesOn) {
  RuntimeFixture f;
  f.open();
  auto huge = f.admit(f.add_recording());
  f.advance(std::chrono::milliseconds(1));
  auto next = f.admit(f.add_recording());
  f.provider->script({Answer::ok(std::string(kMaxJobDocumentBytes, 'x'))});
  ASSERT_TRUE(f.pass());
  auto saved = f.stored(huge.id);
  ASSERT_EQ(saved.status.state, State::failed);
  EXPECT_EQ(saved.status.error->message, kJobResultTooLargeMessage);
  EXPECT_EQ(saved.recovery->failures.size(), 1u);
  EXPECT_EQ(f.stored(next.id).status.state, State::succeeded);
  EXPECT_TRUE(f.runtime->unsaved_outcomes().updates.empty());

  // A job whose record disappeared: its outcome is dropped and the queue goes on.
  EXPECT_FALSE(save_can_pass_later({job_not_found_error()}));
  EXPECT_FALSE(save_can_pass_later({invalid_job_transition_error()}));
  EXPECT_TRUE(save_can_pass_later({storage_error()}));
  // A result too large is told apart by its code, not by its text.
  EXPECT_FALSE(save_can_pass_later({storage_error(), JobSaveError::Code::result_too_large}));
}

}  // namespace
}  // namespace quorin::api
