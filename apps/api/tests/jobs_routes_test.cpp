// The job routes on a runtime of their own: creating, reading and cancelling jobs, and the
// latency statistics.
#include <gtest/gtest.h>

#include "jobs/routes.h"
#include "latency/registry.h"
#include "runtime_support.h"

namespace quorin::api {
namespace {

using testing::RuntimeFixture;
using State = JobStatus::State;

struct RoutesFixture : RuntimeFixture {
  explicit RoutesFixture(const testing::Variables& settings = {}) : RuntimeFixture({}, settings) {
    open();
    router = jobs_router(source());
  }
  Response call(http::verb method, std::string target, std::string body = {},
                std::string content_type = "application/json") {
    Request req(method, std::move(target), std::move(body));
    if (!content_type.empty()) req.headers.set(http::field::content_type, content_type);
    return router.handle(std::move(req));
  }
  static std::string envelope(const TranscriptionRequest& request, std::string version = R"("1")") {
    return R"({"api_version":)" + version + R"(,"data":)" + to_json_text(request) + "}";
  }
  Job job_of(const Response& r) {
    auto doc = json::parse_strict(r.body).value();
    EXPECT_EQ(doc["api_version"], "1");
    return Job::from_json(doc["data"]).value();
  }
  Router router;
};

void expect_error(const Response& r, unsigned status, ErrorCode code, std::string_view message, bool retryable) {
  EXPECT_EQ(r.status, status) << r.body;
  auto doc = json::parse_strict(r.body).value();
  EXPECT_EQ(doc["error"]["code"], std::string(error_code_name(code)));
  EXPECT_EQ(doc["error"]["message"], std::string(message));
  EXPECT_EQ(doc["error"]["retryable"], retryable);
  EXPECT_EQ(r.headers.count("retry-after"), retryable ? 1u : 0u);
  if (retryable) {
    EXPECT_EQ(r.header("retry-after"), "30");
  }
}

TEST(JobRoutesTest, CreateReadsOnlyAVersionOneRequest) {
  RoutesFixture f;
  auto request = testing::make_request(f.add_recording());
  auto body = RoutesFixture::envelope(request);
  struct Case {
    const char* name;
    std::string body;
    std::string content_type;
  } refused[] = {
      {"version 2", RoutesFixture::envelope(request, R"("2")"), "application/json"},
      {"version as number", RoutesFixture::envelope(request, "1"), "application/json"},
      {"no content type", body, ""},
      {"text content type", body, "text/plain"},
      {"third key", body.substr(0, body.size() - 1) + R"(,"extra":1})", "application/json"},
      {"missing data", R"({"api_version":"1"})", "application/json"},
      {"provider in capitals",
       [&] {
         auto b = body;
         b.replace(b.find("\"openai\""), 8, "\"OpenAI\"");
         return b;
       }(),
       "application/json"},
      {"not json", "{", "application/json"},
  };
  for (const auto& c : refused) {
    auto r = f.call(http::verb::post, "/api/v1/transcriptions", c.body, c.content_type);
    expect_error(r, 400, ErrorCode::invalid_request, "Expected a version-one transcription request.", false);
  }
  EXPECT_TRUE(testing::folder_names(f.data() / "jobs").empty());

  auto created = f.call(http::verb::post, "/api/v1/transcriptions", body, "application/json; charset=utf-8");
  ASSERT_EQ(created.status, 202u) << created.body;
  auto job = f.job_of(created);
  EXPECT_EQ(job.status.state, State::queued);
  EXPECT_EQ(job.request, request);
  auto repeated = f.call(http::verb::post, "/api/v1/transcriptions", body);
  EXPECT_EQ(repeated.status, 202u);
  EXPECT_EQ(f.job_of(repeated).id, job.id);
  auto other = request;
  other.options.input_language = InputLanguage::en;
  expect_error(f.call(http::verb::post, "/api/v1/transcriptions", RoutesFixture::envelope(other)), 409,
               ErrorCode::idempotency_conflict,
               "Idempotency key belongs to different options; use a new key for an intentional retry.", false);

  // The worker was woken; the job then reads back as stored.
  EXPECT_TRUE(f.runtime->work_notify().wait({}, std::chrono::milliseconds(0)));
  ASSERT_TRUE(f.pass());
  auto read = f.call(http::verb::get, "/api/v1/jobs/" + job.id.str());
  EXPECT_EQ(read.status, 200u);
  EXPECT_EQ(f.job_of(read).status.state, State::succeeded);
}

TEST(JobRoutesTest, RefusalsOfAdmissionKeepTheirStatus) {
  RoutesFixture f(testing::Variables{{"QUORIN_DEVICE_MAX_PENDING_JOBS", "1"}});
  auto first = RoutesFixture::envelope(testing::make_request(f.add_recording()));
  ASSERT_EQ(f.call(http::verb::post, "/api/v1/transcriptions", first).status, 202u);
  auto second = RoutesFixture::envelope(testing::make_request(f.add_recording()));
  expect_error(f.call(http::verb::post, "/api/v1/transcriptions", second), 429, ErrorCode::rate_limited,
               "Job budget reached; wait for pending work or export/delete history before retrying. Saved audio is "
               "retained.",
               true);
}

TEST(JobRoutesTest, ReadingJobs) {
  RoutesFixture f;
  expect_error(f.call(http::verb::get, "/api/v1/jobs/abc"), 400, ErrorCode::invalid_request, "Job ID must be a UUID.",
               false);
  expect_error(f.call(http::verb::post, "/api/v1/jobs/abc/cancel-retries"), 400, ErrorCode::invalid_request,
               "Job ID must be a UUID.", false);
  for (auto [method, suffix] : {std::pair{http::verb::get, ""}, {http::verb::post, "/cancel-retries"}})
    expect_error(f.call(method, "/api/v1/jobs/" + Uuid::generate_v4().str() + suffix), 404,
                 ErrorCode::recording_not_found, "Transcription job was not found.", false);
  // An unreadable record is a storage failure with a retry-after.
  auto job = f.admit(f.add_recording());
  testing::write_bytes(f.data() / "jobs" / (job.id.str() + ".json"), "{");
  expect_error(f.call(http::verb::get, "/api/v1/jobs/" + job.id.str()), 503, ErrorCode::storage_failed,
               kStorageFailedMessage, true);
}

TEST(JobRoutesTest, CancellingRetries) {
  RoutesFixture f;
  auto finished = f.admit(f.add_recording());
  ASSERT_TRUE(f.pass());
  auto unchanged = f.call(http::verb::post, "/api/v1/jobs/" + finished.id.str() + "/cancel-retries");
  EXPECT_EQ(unchanged.status, 200u);
  EXPECT_EQ(f.job_of(unchanged), f.stored(finished.id));

  auto queued = f.admit(f.add_recording());
  auto canceled = f.job_of(f.call(http::verb::post, "/api/v1/jobs/" + queued.id.str() + "/cancel-retries"));
  EXPECT_EQ(canceled.status, JobStatus::failed(cancel_retries_error()));
  EXPECT_TRUE(canceled.recovery->canceled);

  auto running = f.admit(f.add_recording());
  ASSERT_TRUE(update_job(*f.runtime->jobs(), running.id, JobStatus::transcribing(), testing::recovery_with(1)));
  auto still = f.job_of(f.call(http::verb::post, "/api/v1/jobs/" + running.id.str() + "/cancel-retries"));
  EXPECT_EQ(still.status.state, State::transcribing);
  EXPECT_TRUE(still.recovery->canceled);
  EXPECT_EQ(still.recovery->attempts_started, 1u);
}

TEST(JobRoutesTest, LatencyStatisticsOfTheRuntimesDataFolder) {
  RoutesFixture f;
  auto empty = f.call(http::verb::get, "/api/v1/statistics/latency");
  EXPECT_EQ(empty.status, 200u);
  EXPECT_EQ(empty.body, R"({"api_version":"1","data":{"records":[]}})");
  // A job's attempt is measured into the runtime's latency file.
  f.admit(f.add_recording());
  ASSERT_TRUE(f.pass());
  auto records = f.runtime->latency().read_records(f.data() / "latency.json");
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().outcome, LatencyOutcome::succeeded);
  EXPECT_EQ(records.back().provider_attempt, 1u);
  EXPECT_EQ(f.call(http::verb::get, "/api/v1/statistics/latency").body,
            R"({"api_version":"1","data":)" + latency_export_json(records) + "}");
}

}  // namespace
}  // namespace quorin::api
