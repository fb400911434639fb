// Admission of transcription requests.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <thread>

#include "jobs/admission.h"
#include "jobs/change_signal.h"
#include "jobs/job_save.h"
#include "jobs_support.h"

namespace quorin::api {
namespace {

using testing::make_request;
using testing::recovery_with;

const char* const kBudgetMessage =
    "Job budget reached; wait for pending work or export/delete history before retrying. Saved audio is retained.";
const char* const kModelMessage = "Choose a nonempty provider model name (at most 256 bytes).";

class AdmissionTest : public ::testing::Test {
 protected:
  void SetUp() override { store = f.open(); }
  ApiResult<Job> admit(TranscriptionRequest r) { return admit_transcription_request(*store, std::move(r)); }
  Job admitted(TranscriptionRequest r = make_request()) {
    auto job = admit(std::move(r));
    EXPECT_TRUE(job.has_value()) << (job ? "" : job.error().message);
    return job.value_or(Job{});
  }
  void finish(const Job& job) {
    ASSERT_TRUE(update_job(*store, job.id, JobStatus::failed(cancel_retries_error()), std::nullopt));
  }

  testing::JobStoreFixture f;
  std::shared_ptr<JobStore> store;
};

TEST_F(AdmissionTest, NewJobIsWrittenThenPublished) {
  auto events = subscribe_job_events(*store);
  auto signal_before = f.changes.value();
  auto request = make_request();
  auto job = admitted(request);

  const auto now = f.clock.now_ms();
  EXPECT_EQ(job.serialize(), R"({"id":")" + job.id.str() + R"(","request":)" + to_json_text(request) +
                                 R"(,"created_at_ms":)" + std::to_string(now) + R"(,"updated_at_ms":)" +
                                 std::to_string(now) +
                                 R"(,"status":{"state":"queued"},"recovery":{"attempts_started":0,)"
                                 R"("next_retry_at_ms":null,"waiting_for_capacity":false,"canceled":false,)"
                                 R"("failures":[]}})");
  auto file = read_file(f.jobs() / (job.id.str() + ".json"));
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(*file, job.serialize());
  EXPECT_EQ(std::get<Job>(events.try_recv()), job);
  EXPECT_EQ(job_changes_since(*store, 0)->jobs, std::vector<Job>{job});
  EXPECT_EQ(f.changes.value(), signal_before + 1);
  EXPECT_EQ(f.latency->calls, (std::vector<std::string>{"update_latency_entry " + job.id.str(),
                                                        "mark " + request.recording_id.str() + " job_durable"}));
  // The reservation is keyed by the idempotency key, in the data folder, 4 MiB.
  ASSERT_EQ(f.budget->grants.size(), 1u);
  EXPECT_EQ(f.budget->grants[0].key, f.jobs() / (request.idempotency_key.str() + ".json"));
  EXPECT_EQ(f.budget->grants[0].scope, f.data());
  EXPECT_EQ(f.budget->grants[0].bytes, 4194304u);
  EXPECT_EQ(f.budget->held, 0);
}

TEST_F(AdmissionTest, RepeatedKeyAnswersTheStoredJob) {
  auto request = make_request();
  auto first = admitted(request);
  f.clock.advance(std::chrono::milliseconds(10));
  ASSERT_TRUE(update_job(*store, first.id, JobStatus::transcribing(), recovery_with(1)));
  f.limits.device_max_pending_jobs = 1;  // budgets do not matter for a repeat
  store = f.open();
  auto cursor = job_change_cursor(*store);

  auto again = admit(request);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->id, first.id);
  EXPECT_EQ(again->status.state, JobStatus::State::transcribing);
  EXPECT_EQ(job_change_cursor(*store), cursor);

  struct Case {
    const char* what;
    TranscriptionRequest changed;
  };
  auto other_recording = request;
  other_recording.recording_id = Uuid::generate_v4();
  auto other_options = request;
  other_options.options.vocabulary.hints.push_back("Quorin");
  auto other_retry = request;
  other_retry.retry_of_job_id = first.id;
  for (const auto& c :
       {Case{"recording", other_recording}, Case{"options", other_options}, Case{"retry", other_retry}}) {
    auto refused = admit(c.changed);
    ASSERT_FALSE(refused.has_value()) << c.what;
    EXPECT_EQ(
        refused.error(),
        ApiError::permanent(ErrorCode::idempotency_conflict,
                            "Idempotency key belongs to different options; use a new key for an intentional retry."))
        << c.what;
  }
}

TEST_F(AdmissionTest, RetryReferences) {
  auto recording = Uuid::generate_v4();
  auto earlier = admitted(make_request(recording));
  auto retry = make_request(recording);
  retry.retry_of_job_id = earlier.id;

  auto still_pending = admit(retry);
  ASSERT_FALSE(still_pending.has_value());
  EXPECT_EQ(still_pending.error().message,
            "Transcription is already queued or retrying automatically; wait for this saved attempt to finish.");
  EXPECT_EQ(still_pending.error().code, ErrorCode::idempotency_conflict);

  finish(earlier);
  auto admitted_retry = admit(retry);
  ASSERT_TRUE(admitted_retry.has_value());
  EXPECT_EQ(admitted_retry->request.retry_of_job_id, earlier.id);

  const char* const kRetryMessage = "Retry must reference an existing attempt for the same recording.";
  auto unknown = make_request(recording);
  unknown.retry_of_job_id = Uuid::generate_v4();
  auto other_recording = make_request();
  other_recording.retry_of_job_id = earlier.id;
  for (const auto& request : {unknown, other_recording}) {
    auto refused = admit(request);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), ApiError::permanent(ErrorCode::invalid_request, kRetryMessage));
  }
}

TEST_F(AdmissionTest, JobBudgets) {
  f.limits.device_max_pending_jobs = 2;
  f.limits.max_jobs = 3;
  store = f.open();
  auto a = admitted();
  auto b = admitted();
  auto full = admit(make_request());
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error(), ApiError::transient(ErrorCode::rate_limited, kBudgetMessage));
  finish(a);
  admitted();  // the third job
  finish(b);   // room in the queue, but the store holds max_jobs records
  auto too_many = admit(make_request());
  ASSERT_FALSE(too_many.has_value());
  EXPECT_EQ(too_many.error().message, kBudgetMessage);
}

TEST_F(AdmissionTest, RequestSizeLimit) {
  auto sized = [](std::size_t bytes) {
    auto r = make_request();
    auto base = to_json_text(r).size();
    r.options.vocabulary.hints.push_back(std::string(bytes - base - 2, 'x'));  // the quotes of the hint
    EXPECT_EQ(to_json_text(r).size(), bytes);
    return r;
  };
  EXPECT_TRUE(admit(sized(kMaxRequestBytes)).has_value());
  auto over = admit(sized(kMaxRequestBytes + 1));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), ApiError::permanent(ErrorCode::invalid_request, "Transcription options exceed 128 KiB."));
}

TEST_F(AdmissionTest, ModelNames) {
  const std::pair<std::string, bool> cases[] = {
      {"", false},
      {"   ", false},
      {"\t\n\u00a0\u3000", false},
      {std::string(256, 'm'), true},
      {std::string(257, 'm'), false},
      {" whisper-1 ", true},
      {"\u05de\u05d5\u05d3\u05dc", true},
  };
  for (const auto& [model, ok] : cases) {
    auto r = admit(make_request(Uuid::generate_v4(), Uuid::generate_v4(), model));
    EXPECT_EQ(r.has_value(), ok) << model;
    if (r) {
      EXPECT_EQ(r->request.options.selection.model, model);  // stored untrimmed
      finish(*r);
    } else {
      EXPECT_EQ(r.error().message, kModelMessage);
    }
  }
}

TEST_F(AdmissionTest, RefusalOrder) {
  // The budget is judged before the size; the recording before the model name.
  f.limits.device_max_pending_jobs = 1;
  store = f.open();
  admitted();
  auto big = make_request();
  big.options.vocabulary.hints.push_back(std::string(kMaxRequestBytes, 'x'));
  EXPECT_EQ(admit(big).error().message, kBudgetMessage);

  f.limits.device_max_pending_jobs = 8;
  store = f.open();
  auto missing = make_request(Uuid::generate_v4(), Uuid::generate_v4(), " ");
  auto not_found = ApiError::permanent(ErrorCode::recording_not_found, "Recording was not found.");
  f.recordings->refusals.emplace(missing.recording_id, not_found);
  EXPECT_EQ(admit(missing).error(), not_found);
}

TEST_F(AdmissionTest, RefusedRequestLeavesNothing) {
  f.work_slots = create_work_slots(f.limits);
  store = f.open();
  f.budget->refusal = ApiError::transient(ErrorCode::rate_limited, "Storage budget reached.");
  EXPECT_EQ(admit(make_request()).error(), *f.budget->refusal);
  f.budget->refusal.reset();

  // The server-wide queue is full although this store has room.
  f.work_slots->pending_jobs->store(f.limits.max_pending_jobs);
  EXPECT_EQ(admit(make_request()).error(),
            ApiError::transient(ErrorCode::rate_limited, "Server queue is full; retry from saved audio."));
  EXPECT_EQ(f.budget->held, 0);
  f.work_slots->pending_jobs->store(0);

  // A write that fails gives the slot back and drops the tables.
  {
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    auto old = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small{16, saved.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto failed = admit(make_request());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().code, ErrorCode::storage_failed);
  }
  EXPECT_EQ(f.work_slots->pending_jobs->load(), 0u);
  EXPECT_FALSE(store->indexes.has_value());
  EXPECT_EQ(f.budget->held, 0);
  EXPECT_EQ(job_change_cursor(*store), 0u);
  EXPECT_TRUE(f.latency->calls.empty());
  // Only a leftover temporary file may remain from the failed write; no job file.
  for (const auto& name : testing::folder_names(f.jobs())) EXPECT_TRUE(name.ends_with(".tmp")) << name;

  auto job = admitted();
  EXPECT_EQ(f.work_slots->pending_jobs->load(), 1u);
  EXPECT_TRUE(store->pending_slots.contains(job.id));
}

TEST_F(AdmissionTest, ConcurrentRepeatsAreDecidedOneAfterTheOther) {
  auto request = make_request();
  std::vector<ApiResult<Job>> answers(8);
  {
    std::vector<std::jthread> threads;
    for (auto& answer : answers) threads.emplace_back([&] { answer = admit(request); });
  }
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->id, answers.front()->id);
  }
  EXPECT_EQ(testing::folder_names(f.jobs()).size(), 1u);
  EXPECT_EQ(job_change_cursor(*store), 1u);
}

TEST(AdmissionTextTest, BlankText) {
  EXPECT_TRUE(is_blank_text(""));
  EXPECT_TRUE(is_blank_text(" \t\r\n\v\f\u0085\u2000\u200a\u2028\u2029\u202f\u205f\u3000\u1680"));
  EXPECT_FALSE(is_blank_text(" a "));
  EXPECT_FALSE(is_blank_text("\u200b"));  // zero width space is not white space
}

}  // namespace
}  // namespace quorin::api
