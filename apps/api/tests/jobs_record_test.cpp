// Job records and the records they carry: compact writing and strict reading.
#include <gtest/gtest.h>

#include <filesystem>

#include "jobs/job.h"
#include "jobs_support.h"
#include "lib/store.h"
#include "speech/transcription.h"

namespace quorin::api {
namespace {

namespace fs = std::filesystem;
using testing::make_job;
using testing::make_request;

fs::path golden(const std::string& name) { return fs::path(QUORIN_SOURCE_DIR) / "apps/api/tests/golden/jobs" / name; }

std::string golden_text(const std::string& name) {
  auto text = read_file(golden(name));
  EXPECT_TRUE(text.has_value()) << name;
  return text.value_or("");
}

TEST(JobRecordTest, GoldenFilesReadStrictly) {
  enum Expect { round_trips, accepted, refused };
  const std::pair<const char*, Expect> cases[] = {
      {"queued.json", round_trips},      {"transcribing.json", round_trips},
      {"attempts_1.json", round_trips},  {"attempts_2.json", round_trips},
      {"attempts_3.json", round_trips},  {"canceled.json", round_trips},
      {"succeeded.json", round_trips},   {"failed_without_recovery.json", round_trips},
      {"other_forms.json", accepted},    {"bad_key.json", refused},
      {"bad_nested_key.json", refused},  {"queued_with_member.json", refused},
      {"duplicate_state.json", refused}, {"trailing_bytes.json", refused},
      {"trailing_comma.json", refused},  {"empty.json", refused},
      {"whitespace_only.json", refused}, {"byte_order_mark.json", refused},
      {"negative_time.json", refused},   {"short_id.json", refused},
      {"array.json", refused},
  };
  for (const auto& [name, expect] : cases) {
    auto text = golden_text(name);
    auto job = Job::deserialize(text);
    EXPECT_EQ(job.has_value(), expect != refused) << name;
    if (job && expect == round_trips) {
      EXPECT_EQ(job->serialize(), text) << name;
    }
    // The same file through the store's reader.
    EXPECT_EQ(read_store_record<Job>(golden(name)).has_value(), expect != refused) << name;
  }
}

TEST(JobRecordTest, OtherAcceptedFormsAreWrittenBackCanonically) {
  auto job = Job::deserialize(golden_text("other_forms.json"));
  ASSERT_TRUE(job.has_value()) << job.error();
  EXPECT_EQ(job->id.str(), "6f1c2b0a-3d4e-4f5a-8b6c-7d8e9f0a1b2c");
  EXPECT_EQ(job->created_at_ms, 18446744073709551615ULL);
  EXPECT_EQ(job->status.state, JobStatus::State::succeeded);
  ASSERT_TRUE(job->recovery.has_value());
  EXPECT_FALSE(job->recovery->next_retry_at_ms.has_value());
  EXPECT_FALSE(job->audio_preparation.has_value());
  auto text = job->serialize();
  EXPECT_NE(text.find(R"("status":{"state":"succeeded","result":{"transcript":)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("recovery":{"attempts_started":0,"next_retry_at_ms":null,)"), std::string::npos) << text;
  EXPECT_EQ(text.find("audio_preparation"), std::string::npos);
  EXPECT_EQ(Job::deserialize(text).value(), *job);
}

TEST(JobRecordTest, RecoveryAbsentOrNullStaysAbsent) {
  auto base = make_job().to_json_value();
  base.erase("recovery");
  auto without = Job::from_json(base);
  ASSERT_TRUE(without.has_value());
  EXPECT_FALSE(without->recovery.has_value());
  EXPECT_EQ(without->serialize().find("recovery"), std::string::npos);
  base["recovery"] = nullptr;
  auto with_null = Job::from_json(base);
  ASSERT_TRUE(with_null.has_value());
  EXPECT_FALSE(with_null->recovery.has_value());
}

// One valid job changed at one place per case.
TEST(JobRecordTest, MemberRulesAtEveryLevel) {
  auto job = make_job(JobStatus::succeeded({testing::make_transcript(), CleanupResult::pending()}), 1000,
                      testing::recovery_with(1));
  job.recovery->failures.push_back({1, 5, ApiError::transient(ErrorCode::provider_failed, "x")});
  job.audio_preparation = AudioPreparation{64, 32, 2, 1, 1, 9};
  const auto base = job.to_json_value();
  ASSERT_TRUE(Job::from_json(base).has_value());

  struct Case {
    const char* what;
    const char* pointer;
    json::Value value;
    bool ok;
  };
  const Case cases[] = {
      {"upper-case id", "/id", "6F1C2B0A-3D4E-4F5A-8B6C-7D8E9F0A1B2C", true},
      {"id without hyphens", "/id", "6f1c2b0a3d4e4f5a8b6c7d8e9f0a1b2c", true},
      {"urn id", "/id", "urn:uuid:6f1c2b0a-3d4e-4f5a-8b6c-7d8e9f0a1b2c", true},
      {"35-character id", "/id", "6f1c2b0a-3d4e-4f5a-8b6c-7d8e9f0a1b2", false},
      {"id as number", "/id", 7, false},
      {"largest time", "/updated_at_ms", 18446744073709551615ULL, true},
      {"fraction", "/updated_at_ms", 1.5, false},
      {"exponent", "/updated_at_ms", json::Value::parse("1e3"), false},
      {"time as text", "/updated_at_ms", "1", false},
      {"time null", "/updated_at_ms", nullptr, false},
      {"unknown state", "/status/state", "running", false},
      {"succeeded without result", "/status/result", "drop", false},
      {"recovery extra key", "/recovery/paused", true, false},
      {"failure attempt null", "/recovery/failures/0/attempt", nullptr, false},
      {"retry time missing", "/recovery/next_retry_at_ms", "drop", true},
      {"flag as number", "/recovery/canceled", 0, false},
      {"preparation extra key", "/audio_preparation/ratio", 1, false},
      {"preparation missing member", "/audio_preparation/removed_ms", "drop", false},
      {"transcript with hints", "/status/result/transcript/hints", json::Value::array(), false},
      {"transcript without output language", "/status/result/transcript/output_language", "drop", false},
      {"transcript output language null", "/status/result/transcript/output_language", nullptr, false},
      {"browser location", "/status/result/transcript/execution_location", "browser", false},
      {"empty raw text", "/status/result/transcript/raw_text", "", true},
      {"pending cleanup with text", "/status/result/cleanup/cleaned_text", "x", false},
      {"unknown cleanup state", "/status/result/cleanup/state", "skipped", false},
      {"result third member", "/status/result/extra", 1, false},
      {"provider in capitals", "/request/options/selection/provider", "OpenAI", false},
      {"options extra key", "/request/options/speed", 1, false},
      {"options without cleanup", "/request/options/cleanup", "drop", false},
      {"retry reference null", "/request/retry_of_job_id", nullptr, true},
      {"retry reference braced", "/request/retry_of_job_id", "{6f1c2b0a-3d4e-4f5a-8b6c-7d8e9f0a1b2c}", true},
      {"translate without language", "/request/options/output_language/mode", "translate", false},
      {"vocabulary without snippets", "/request/options/vocabulary/snippets", "drop", false},
      {"correction extra key", "/request/options/vocabulary/corrections",
       json::Value::parse(R"([{"from":"a","to":"b","x":1}])"), false},
      {"error retry delay null", "/recovery/failures/0/error/retry_after_ms", nullptr, true},
      {"error retry delay negative", "/recovery/failures/0/error/retry_after_ms", -5, false},
      {"unknown error code", "/recovery/failures/0/error/code", "teapot", false},
  };
  for (const auto& c : cases) {
    auto doc = base;
    json::Value::json_pointer at(c.pointer);
    if (c.value == "drop")
      doc.at(at.parent_pointer()).erase(at.back());
    else
      doc[at] = c.value;
    auto read = Job::from_json(doc);
    EXPECT_EQ(read.has_value(), c.ok) << c.what;
    if (read) {
      EXPECT_EQ(Job::deserialize(read->serialize()).value(), *read) << c.what;
    }
  }
}

TEST(JobRecordTest, TaggedMembersMayPutTheirTagLast) {
  auto cleanup = CleanupResult::from_json(
      json::Value::parse(R"({"cleaned_text":"","selection":{"provider":"grok","model":""},"state":"succeeded"})"));
  ASSERT_TRUE(cleanup.has_value());
  EXPECT_EQ(cleanup->state, CleanupResult::State::succeeded);
  json::Writer w;
  cleanup->write(w);
  EXPECT_EQ(w.str(), R"({"state":"succeeded","cleaned_text":"","selection":{"provider":"grok","model":""}})");

  auto policy = CleanupPolicy::from_json(
      json::Value::parse(R"({"selection":{"provider":"openai","model":"m"},"mode":"enabled"})"));
  ASSERT_TRUE(policy.has_value());
  EXPECT_FALSE(policy->is_off());
  EXPECT_FALSE(CleanupPolicy::from_json(json::Value::parse(R"({"mode":"off","selection":null})")).has_value());
  EXPECT_FALSE(CleanupPolicy::from_json(json::Value::parse(R"({"mode":"enabled"})")).has_value());
}

TEST(JobRecordTest, RequestWritesRetryReferenceOnlyWhenPresent) {
  auto request = make_request();
  auto text = to_json_text(request);
  EXPECT_EQ(text.find("retry_of_job_id"), std::string::npos);
  EXPECT_EQ(text.rfind(R"({"recording_id":")", 0), 0u);
  request.retry_of_job_id = Uuid::generate_v4();
  auto with = to_json_text(request);
  EXPECT_NE(with.find(R"(,"retry_of_job_id":")" + request.retry_of_job_id->str() + "\"}"), std::string::npos);
  EXPECT_EQ(TranscriptionRequest::from_json(json::Value::parse(with)).value(), request);
}

TEST(JobRecordTest, ErrorWithoutDelayIsWrittenWithoutTheKey) {
  auto job = make_job(JobStatus::failed(ApiError::transient(ErrorCode::provider_failed, "Failed.")));
  EXPECT_NE(job.serialize().find(R"("error":{"code":"provider_failed","message":"Failed.","retryable":true}})"),
            std::string::npos);
}

}  // namespace
}  // namespace quorin::api
