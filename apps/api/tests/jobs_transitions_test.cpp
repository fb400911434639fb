// The guard of job changes: which status changes pass, cancellation, update times, summaries.
#include <gtest/gtest.h>

#include "jobs/job_store.h"
#include "jobs/transitions.h"
#include "jobs_support.h"

namespace quorin::api {
namespace {

using testing::make_job;
using testing::make_transcript;
using testing::recovery_with;
using State = JobStatus::State;

constexpr std::uint64_t kNow = 1'700'000'100'000;
const ApiError kProviderError = ApiError::transient(ErrorCode::provider_failed, "Speech service failed.");

JobStatus status_of(State s, const std::string& text = "shalom", CleanupResult cleanup = CleanupResult::off()) {
  switch (s) {
    case State::queued:
      return JobStatus::queued();
    case State::transcribing:
      return JobStatus::transcribing();
    case State::succeeded:
      return JobStatus::succeeded({make_transcript(text), std::move(cleanup)});
    case State::failed:
      return JobStatus::failed(kProviderError);
  }
  return {};
}

TEST(JobTransitionTest, StatusTable) {
  struct Case {
    State from;
    JobStatus to;
    bool passes;
  };
  auto other_error = JobStatus::failed(ApiError::transient(ErrorCode::provider_failed, "Another message."));
  auto other_text = status_of(State::succeeded, "shalom olam");
  auto new_cleanup =
      status_of(State::succeeded, "shalom", CleanupResult::succeeded("Shalom.", {ProviderId::openai, "m"}));
  auto other_model = status_of(State::succeeded);
  other_model.result->transcript.selection.model = "whisper-1";
  const Case cases[] = {
      {State::queued, status_of(State::queued), true},
      {State::queued, status_of(State::transcribing), true},
      {State::queued, status_of(State::succeeded), false},
      {State::queued, status_of(State::failed), true},
      {State::transcribing, status_of(State::queued), true},
      {State::transcribing, status_of(State::transcribing), true},
      {State::transcribing, status_of(State::succeeded), true},
      {State::transcribing, status_of(State::failed), true},
      {State::succeeded, status_of(State::queued), false},
      {State::succeeded, status_of(State::transcribing), false},
      {State::succeeded, status_of(State::succeeded), true},
      {State::succeeded, new_cleanup, true},
      {State::succeeded, other_text, false},
      {State::succeeded, other_model, false},
      {State::succeeded, status_of(State::failed), false},
      {State::failed, status_of(State::queued), false},
      {State::failed, status_of(State::transcribing), false},
      {State::failed, status_of(State::succeeded), false},
      {State::failed, status_of(State::failed), true},
      {State::failed, other_error, false},
  };
  for (const auto& c : cases) {
    testing::FakePreparations preparations;
    auto stored = make_job(status_of(c.from));
    auto out = apply_job_transition(stored, c.to, std::nullopt, false, kNow, preparations);
    std::string label = std::string(job_state_name(c.from)) + " -> " + c.to.to_json_value().dump();
    ASSERT_EQ(out.has_value(), c.passes) << label;
    if (!c.passes) {
      EXPECT_EQ(out.error(), invalid_job_transition_error()) << label;
      continue;
    }
    ASSERT_TRUE(out->has_value()) << label;
    const Job& next = **out;
    EXPECT_EQ(next.status, c.to) << label;
    EXPECT_EQ(next.id, stored.id);
    EXPECT_EQ(next.request, stored.request);
    EXPECT_EQ(next.created_at_ms, stored.created_at_ms);
  }
}

TEST(JobTransitionTest, UpdateTimeAlwaysGrows) {
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      // stored updated_at_ms, expected after a save at kNow
      {kNow - 10, kNow},
      {kNow + 500, kNow + 501},  // the clock went back
      {kNow, kNow + 1},
      {18446744073709551615ULL, 18446744073709551615ULL},
  };
  for (auto [stored_at, expected] : cases) {
    testing::FakePreparations preparations;
    auto stored = make_job();
    stored.updated_at_ms = stored_at;
    auto out = apply_job_transition(stored, JobStatus::queued(), recovery_with(1), false, kNow, preparations);
    ASSERT_TRUE(out.has_value() && out->has_value());
    EXPECT_EQ((*out)->updated_at_ms, expected) << stored_at;
  }
}

TEST(JobTransitionTest, MissingRecoveryBecomesFreshOne) {
  testing::FakePreparations preparations;
  auto stored = make_job(JobStatus::queued(), 1, std::nullopt);
  auto out = apply_job_transition(stored, JobStatus::transcribing(), std::nullopt, false, kNow, preparations);
  ASSERT_TRUE(out.has_value() && out->has_value());
  EXPECT_EQ((*out)->recovery, RecognitionRecovery{});
}

TEST(JobTransitionTest, CancelRules) {
  auto waiting = recovery_with(1);
  waiting.next_retry_at_ms = kNow + 2000;
  waiting.waiting_for_capacity = true;

  struct Case {
    const char* what;
    State stored;
    RecognitionRecovery stored_recovery;
    JobStatus requested;
    std::optional<RecognitionRecovery> given;
    bool cancel;
    // Expected: nullopt means the stored job is answered unchanged.
    std::optional<State> state;
  };
  auto not_canceled = recovery_with(2);
  const Case cases[] = {
      {"cancel a queued job", State::queued, waiting, JobStatus::queued(), std::nullopt, true, State::failed},
      {"cancel a transcribing job", State::transcribing, waiting, JobStatus::queued(), std::nullopt, true,
       State::transcribing},
      {"cancel a succeeded job", State::succeeded, waiting, JobStatus::queued(), std::nullopt, true, std::nullopt},
      {"cancel a failed job", State::failed, waiting, JobStatus::queued(), std::nullopt, true, std::nullopt},
      {"worker queues a canceled job", State::transcribing, recovery_with(1, true), JobStatus::queued(), not_canceled,
       false, State::failed},
      {"worker restarts a canceled failed job", State::failed, recovery_with(1, true), JobStatus::transcribing(),
       not_canceled, false, std::nullopt},
  };
  for (const auto& c : cases) {
    testing::FakePreparations preparations;
    auto stored = make_job(status_of(c.stored), 1, c.stored_recovery);
    preparations.summaries[stored.request.recording_id] = AudioPreparation{64, 32, 2, 1, 1, 5};
    auto out = apply_job_transition(stored, c.requested, c.given, c.cancel, kNow, preparations);
    ASSERT_TRUE(out.has_value()) << c.what;
    if (!c.state) {
      EXPECT_FALSE(out->has_value()) << c.what;
      continue;
    }
    ASSERT_TRUE(out->has_value()) << c.what;
    const Job& next = **out;
    EXPECT_EQ(next.status.state, *c.state) << c.what;
    if (*c.state == State::failed) {
      EXPECT_EQ(next.status.error, cancel_retries_error()) << c.what;
    }
    EXPECT_TRUE(next.recovery->canceled) << c.what;
    EXPECT_FALSE(next.recovery->next_retry_at_ms.has_value()) << c.what;
    EXPECT_FALSE(next.recovery->waiting_for_capacity) << c.what;
    // A running attempt's summary is stale once it goes on; a finished job takes it.
    EXPECT_TRUE(preparations.summaries.empty()) << c.what;
    EXPECT_EQ(next.audio_preparation.has_value(), *c.state == State::failed) << c.what;
  }
  const auto& err = cancel_retries_error();
  EXPECT_EQ(err.code, ErrorCode::interrupted);
  EXPECT_FALSE(err.retryable);
  EXPECT_EQ(err.message, "Transcription retry canceled; saved audio is retained.");
}

TEST(JobTransitionTest, AudioPreparationFollowsTheRequestedStatus) {
  const AudioPreparation earlier{10, 10, 0, 0, 0, 1};
  const AudioPreparation recorded{320, 160, 10, 5, 5, 7};
  struct Case {
    State from, to;
    bool recorded_summary;
    std::optional<AudioPreparation> expected;
    bool summary_left;
  };
  const Case cases[] = {
      {State::transcribing, State::succeeded, true, recorded, false},
      {State::transcribing, State::succeeded, false, earlier, false},
      {State::transcribing, State::failed, true, recorded, false},
      {State::queued, State::transcribing, true, earlier, false},
      {State::transcribing, State::queued, true, earlier, true},
  };
  for (const auto& c : cases) {
    testing::FakePreparations preparations;
    auto stored = make_job(status_of(c.from));
    stored.audio_preparation = earlier;
    if (c.recorded_summary) preparations.summaries[stored.request.recording_id] = recorded;
    auto out = apply_job_transition(stored, status_of(c.to), std::nullopt, false, kNow, preparations);
    ASSERT_TRUE(out.has_value() && out->has_value());
    EXPECT_EQ((*out)->audio_preparation, c.expected);
    EXPECT_EQ(!preparations.summaries.empty(), c.summary_left);
  }
}

TEST(JobTransitionTest, RefusalTakesNoSummary) {
  testing::FakePreparations preparations;
  auto stored = make_job(status_of(State::failed));
  preparations.summaries[stored.request.recording_id] = AudioPreparation{};
  EXPECT_FALSE(apply_job_transition(stored, status_of(State::succeeded), std::nullopt, false, kNow, preparations));
  EXPECT_EQ(preparations.summaries.size(), 1u);
}

}  // namespace
}  // namespace quorin::api
