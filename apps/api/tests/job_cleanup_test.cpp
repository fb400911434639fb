// The clean-up of a job's saved transcript: the spans a model may see, the checks of its answer,
// the routes that start a clean-up and read the processed text, the worker's stored outcome, and
// the settling of a clean-up a stop left pending.
#include <gtest/gtest.h>

#include "jobs/job_loading.h"
#include "jobs/recovery.h"
#include "modes_operations_support.h"
#include "runtime_support.h"
#include "test_support.h"
#include "writing/job_cleanup/service.h"
#include "writing/job_cleanup/spans.h"

namespace quorin::api {
namespace {

using testing::ModelReply;
using Kind = TranscriptSpan::Kind;

const ModelSelection kModel{ProviderId::openai, "gpt-4.1-mini"};

// Answers from a list and keeps what it was sent.
struct ListFormatter final : SpanFormatter {
  ApiResult<std::vector<std::string>> reply;
  std::vector<std::vector<std::string>> sent;
  ApiResult<std::vector<std::string>> format_spans(const ModelSelection&, const std::vector<std::string>& spans,
                                                   std::stop_token) override {
    sent.push_back(spans);
    return reply;
  }
};

TEST(TranscriptSpansTest, WordsHoldingAnAtSignAreProtectedAndTheRestKeepsItsWhiteSpace) {
  struct Case {
    std::string text;
    std::vector<TranscriptSpan> spans;
  } cases[] = {
      {"write to me@x.org today",
       {{Kind::editable, "write to "}, {Kind::protected_, "me@x.org"}, {Kind::editable, " today"}}},
      {"a@b", {{Kind::protected_, "a@b"}}},
      {"a@b c@d", {{Kind::protected_, "a@b"}, {Kind::editable, " "}, {Kind::protected_, "c@d"}}},
      {"x\u00a0@y\u3000z", {{Kind::editable, "x\u00a0"}, {Kind::protected_, "@y"}, {Kind::editable, "\u3000z"}}},
      {" plain text ", {{Kind::editable, " plain text "}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_transcript_spans(c.text), c.spans) << c.text;
}

TEST(TranscriptSpansTest, AnswersGoBackInPlaceAndAreCheckedAgainstTheirSpans) {
  ListFormatter formatter;
  formatter.reply = std::vector<std::string>{"  Hello, world.  ", "Bye!"};
  Vocabulary vocabulary;
  vocabulary.corrections.push_back({"wurld", "World"});
  auto cleaned = clean_transcript_spans(" hello world me@x.org bye ", {}, kModel, formatter);
  ASSERT_TRUE(cleaned.has_value()) << cleaned.error().message;
  EXPECT_EQ(*cleaned, " Hello, world. me@x.org Bye! ");
  ASSERT_EQ(formatter.sent.size(), 1u);
  EXPECT_EQ(formatter.sent[0], (std::vector<std::string>{" hello world ", " bye "}));

  // A vocabulary replacement is never sent; nothing editable but white space sends nothing.
  formatter.sent.clear();
  formatter.reply = std::vector<std::string>{"Hello,"};
  EXPECT_EQ(clean_transcript_spans("hello wurld", vocabulary, kModel, formatter).value(), "Hello, World");
  EXPECT_EQ(formatter.sent.at(0), std::vector<std::string>{"hello "});
  formatter.sent.clear();
  EXPECT_EQ(clean_transcript_spans("a@b  c@d", {}, kModel, formatter).value(), "a@b  c@d");
  EXPECT_TRUE(formatter.sent.empty());

  const std::string rejected =
      "Cleanup changed protected content or could not be validated. Its output was rejected; the original text is "
      "available.";
  struct Case {
    const char* name;
    ApiResult<std::vector<std::string>> reply;
    ErrorCode code;
    std::string message;
  } refused[] = {
      {"one span fewer", std::vector<std::string>{}, ErrorCode::invalid_provider_response,
       "Cleanup omitted or added text spans. The original transcript is available."},
      {"a word changed", std::vector<std::string>{"Hello there"}, ErrorCode::invalid_provider_response, rejected},
      {"a word added", std::vector<std::string>{"Hello world indeed"}, ErrorCode::invalid_provider_response, rejected},
      {"over three times plus 128", std::vector<std::string>{"hello world" + std::string(3 * 11 + 118, ' ')},
       ErrorCode::invalid_provider_response,
       "Cleanup returned excessive output. Its output was rejected; the original transcript is available."},
      {"the model's own error", std::unexpected(ApiError::transient(ErrorCode::rate_limited, "Busy.")),
       ErrorCode::rate_limited, "Busy."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    formatter.reply = c.reply;
    auto r = clean_transcript_spans("hello world", {}, kModel, formatter);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(r.error().message, c.message);
  }
  // Exactly three times plus 128 bytes passes the size rule.
  formatter.reply = std::vector<std::string>{"hello world" + std::string(3 * 11 + 117, ' ')};
  EXPECT_TRUE(clean_transcript_spans("hello world", {}, kModel, formatter).has_value());

  // The size limit comes before the vocabulary, whose own limits would refuse it otherwise.
  Vocabulary broken;
  broken.hints.assign(201, "h");
  formatter.reply = std::vector<std::string>{std::string(100'000, 'a')};
  auto over = clean_transcript_spans(std::string(100'001, 'a'), broken, kModel, formatter);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().code, ErrorCode::unsupported_capability);
  EXPECT_TRUE(clean_transcript_spans(std::string(100'000, 'a'), {}, kModel, formatter).has_value());
}

TEST(TranscriptSpansTest, TheEngineIsAskedOnceWithTheSpansAsDataAndItsReplyReadStrictly) {
  testing::ScriptedTextEngine engine;
  EngineSpanFormatter formatter(engine);
  EXPECT_EQ(kSpanCleanupInstructions.size(), 496u);
  engine.script(kModel.model, ModelReply::ok(R"({"spans":["Hello, \"you\"."]})"));
  EXPECT_EQ(formatter.format_spans(kModel, {R"(hello "you")"}, {}).value(),
            std::vector<std::string>{R"(Hello, "you".)"});
  auto calls = engine.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].input, R"({"spans":["hello \"you\""]})");
  EXPECT_EQ(calls[0].instructions, kSpanCleanupInstructions);
  EXPECT_FALSE(calls[0].fast);
  for (auto reply : {R"({"spans":"x"})", R"({"text":"x"})", "not json"}) {
    engine.script(kModel.model, ModelReply::ok(reply));
    auto r = formatter.format_spans(kModel, {"x"}, {});
    ASSERT_FALSE(r.has_value()) << reply;
    EXPECT_EQ(r.error().message,
              "Cleanup returned incomplete, blocked or malformed output. The original transcript is available.");
  }
}

struct CleanupFixture : testing::JobStoreFixture {
  std::shared_ptr<testing::ScriptedTextEngine> engine = std::make_shared<testing::ScriptedTextEngine>();
  testing::ManualTimer timer;
  std::shared_ptr<JobStore> jobs_store = open();
  std::shared_ptr<CleanupService> service = [this] {
    auto s = std::make_shared<CleanupService>();
    s->jobs = jobs_store;
    s->engine = engine;
    s->custom_models = [] { return std::make_shared<const CustomModelState>(std::nullopt); };
    s->timer = &timer;
    return s;
  }();
  int service_calls = 0;
  Router router = job_cleanup_routes(
      [this]() -> ApiResult<std::shared_ptr<CleanupService>> {
        ++service_calls;
        return service;
      },
      [] {
        return std::vector<TextModelOption>{{kModel, true, ExecutionLocation::cloud, std::nullopt}};
      });

  Response call(http::verb method, std::string target, std::string body = {},
                std::string content_type = "application/json") {
    Request req(method, std::move(target), std::move(body));
    if (!content_type.empty()) req.headers.set(http::field::content_type, content_type);
    return router.handle(std::move(req));
  }
  Response post(const Uuid& id, const ModelSelection& selection = kModel) {
    json::Writer w;
    selection.write(w);
    return call(http::verb::post, "/api/v1/jobs/" + id.str() + "/cleanup", envelope_json(w.str()));
  }
  Job saved(std::string raw, JobStatus::State state = JobStatus::State::succeeded, Vocabulary vocabulary = {}) {
    auto job = testing::make_job(
        state == JobStatus::State::succeeded
            ? JobStatus::succeeded({testing::make_transcript(std::move(raw)), CleanupResult::off()})
        : state == JobStatus::State::failed ? JobStatus::failed(ApiError::transient(ErrorCode::provider_failed, "No."))
                                            : JobStatus::transcribing(),
        clock.now_ms());
    job.request.options.vocabulary = std::move(vocabulary);
    testing::write_job_file(jobs(), job);
    return job;
  }
  CleanupResult cleanup_of(const Uuid& id) { return testing::read_job_file(jobs(), id).status.result->cleanup; }
  // The stored clean-up once it has left "pending" and its worker is done.
  CleanupResult settled(const Uuid& id) {
    if (quorin::testing::eventually([&] {
          std::lock_guard held(service->running_lock);
          return !service->running.contains(id);
        }))
      return cleanup_of(id);
    ADD_FAILURE() << "the clean-up did not end";
    return {};
  }
};

void expect_refusal(const Response& r, unsigned status, std::string_view message) {
  EXPECT_EQ(r.status, status) << r.body.substr(0, 300);
  auto doc = json::parse_strict(r.body);
  ASSERT_TRUE(doc.has_value()) << r.body;
  EXPECT_EQ((*doc)["error"]["message"], std::string(message)) << r.body;
}

TEST(JobCleanupRoutesTest, RequestsAreCheckedInTheirOrderAndChangeNothingWhenRefused) {
  CleanupFixture f;
  auto job = f.saved("hello world");
  const std::string path = "/api/v1/jobs/" + job.id.str() + "/cleanup";
  expect_refusal(f.call(http::verb::post, "/api/v1/jobs/nope/cleanup", "{"), 400, "Job ID must be a UUID.");
  const std::string selection = R"({"provider":"openai","model":"gpt-4.1-mini"})";
  for (const auto& [body, type] : std::vector<std::pair<std::string, std::string>>{
           {R"({"api_version":"2","data":)" + selection + "}", "application/json"},
           {R"({"api_version":"1"})", "application/json"},
           {R"({"api_version":"1","data":)" + selection + R"(,"extra":1})", "application/json"},
           {R"({"api_version":"1","data":{"provider":"openai"}})", "application/json"},
           {envelope_json(selection), "text/plain"}}) {
    SCOPED_TRACE(body);
    expect_refusal(f.call(http::verb::post, path, body, type), 400, "Expected a version-one cleanup model selection.");
  }
  EXPECT_EQ(f.service_calls, 0);
  // The model is tested before the job is read.
  expect_refusal(f.post(Uuid::generate_v4(), {ProviderId::openai, "no-such-model"}), 422,
                 "Choose a supported text-processing model.");
  expect_refusal(f.post(Uuid::generate_v4()), 404, "Transcription job was not found.");
  for (auto state : {JobStatus::State::transcribing, JobStatus::State::failed})
    expect_refusal(f.post(f.saved("", state).id), 400, "Cleanup requires a successfully saved original transcript.");
  EXPECT_EQ(f.cleanup_of(job.id), CleanupResult::off());
  EXPECT_TRUE(f.engine->calls().empty());
}

TEST(JobCleanupRoutesTest, ACleanupRunsOncePerJobWithinTheDeviceLimitAndStoresItsOutcome) {
  CleanupFixture f;
  auto first = f.saved("hello world");
  auto second = f.saved("good morning");
  auto third = f.saved("see you");
  f.engine->script(kModel.model, ModelReply::blocked(R"({"spans":["Hello, world."]})"));
  f.engine->script(kModel.model, ModelReply::blocked(R"({"spans":["Good morning!"]})"));

  auto started = f.post(first.id);
  ASSERT_EQ(started.status, 202u) << started.body;
  auto job = Job::from_json(json::parse_strict(started.body).value()["data"]).value();
  EXPECT_EQ(job.status.result->cleanup, CleanupResult::pending());
  // The scripted replies go out in the order the calls arrive: the second clean-up starts only
  // once the first one's call is in, or each could be given the other's text.
  f.engine->await_calls(1);
  // A second request while it runs answers the job as stored and starts nothing.
  auto again = f.post(first.id);
  EXPECT_EQ(again.status, 202u);
  EXPECT_EQ(Job::from_json(json::parse_strict(again.body).value()["data"]).value().status.result->cleanup,
            CleanupResult::pending());
  ASSERT_EQ(f.post(second.id).status, 202u);
  f.engine->await_calls(2);
  auto busy = f.post(third.id);
  expect_refusal(busy, 429, "Cleanup is busy; retry from the saved transcript.");
  EXPECT_EQ(busy.header("retry-after"), "30");
  EXPECT_EQ(f.cleanup_of(third.id), CleanupResult::off());

  f.engine->release(kModel.model);
  EXPECT_EQ(f.settled(first.id), CleanupResult::succeeded("Hello, world.", kModel));
  EXPECT_EQ(f.settled(second.id), CleanupResult::succeeded("Good morning!", kModel));
  EXPECT_EQ(f.engine->calls().size(), 2u);

  // A stored outcome is replaced by a new clean-up; this one runs past its 45 s.
  const ModelSelection slow{ProviderId::openai, "gpt-5.6-luna"};
  f.engine->script(slow.model, ModelReply::blocked());
  auto restarted = f.post(first.id, slow);
  ASSERT_EQ(restarted.status, 202u);
  f.engine->await_calls(3);
  f.timer.fire(std::chrono::seconds(45));
  auto timed_out = f.settled(first.id);
  ASSERT_EQ(timed_out.state, CleanupResult::State::failed);
  EXPECT_EQ(timed_out.error.code, ErrorCode::provider_timeout);
  EXPECT_TRUE(timed_out.error.retryable);
  EXPECT_EQ(timed_out.error.message,
            "Cleanup timed out. The original transcript is available; retry cleanup when ready.");
  EXPECT_EQ(testing::read_job_file(f.jobs(), first.id).status.result->transcript.raw_text, "hello world");
}

TEST(JobCleanupRoutesTest, TheProcessedTextIsTheRawTranscriptWithTheJobsVocabulary) {
  CleanupFixture f;
  Vocabulary vocabulary;
  vocabulary.corrections.push_back({"wurld", "world"});
  auto job = f.saved("hello wurld", JobStatus::State::succeeded, vocabulary);
  auto r = f.call(http::verb::get, "/api/v1/jobs/" + job.id.str() + "/processed");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, R"({"api_version":"1","data":{"text":"hello world"}})");
  expect_refusal(
      f.call(http::verb::get, "/api/v1/jobs/" + f.saved("", JobStatus::State::failed).id.str() + "/processed"), 400,
      "Vocabulary processing requires a saved original transcript.");
  expect_refusal(f.call(http::verb::get, "/api/v1/jobs/x/processed"), 400, "Job ID must be a UUID.");
  expect_refusal(f.call(http::verb::get, "/api/v1/jobs/" + Uuid::generate_v4().str() + "/processed"), 404,
                 "Transcription job was not found.");
  EXPECT_EQ(f.call(http::verb::get, "/api/v1/cleanup/providers").body,
            R"({"api_version":"1","data":[{"selection":{"provider":"openai","model":"gpt-4.1-mini"},)"
            R"("configured":true,"execution_location":"cloud"}]})");
}

// A clean-up's worker ends with the process; "pending" must not outlive it.
TEST(JobCleanupRecoveryTest, ACleanupLeftPendingIsStoredAsInterruptedWhenTheServiceStarts) {
  testing::RuntimeFixture f;
  std::filesystem::create_directories(f.data() / "jobs");
  auto with = [](CleanupResult cleanup) {
    return testing::make_job(JobStatus::succeeded({testing::make_transcript("kept"), std::move(cleanup)}));
  };
  const auto pending = with(CleanupResult::pending());
  const auto done = with(CleanupResult::succeeded("Kept.", kModel));
  const auto off = with(CleanupResult::off());
  for (const auto& job : {pending, done, off}) testing::write_job_file(f.data() / "jobs", job);

  f.open();
  auto settled = testing::read_job_file(f.data() / "jobs", pending.id);
  ASSERT_EQ(settled.status.result->cleanup.state, CleanupResult::State::failed);
  EXPECT_EQ(settled.status.result->cleanup.error, interrupted_cleanup_error());
  EXPECT_EQ(settled.status.result->transcript.raw_text, "kept");
  EXPECT_EQ(testing::read_job_file(f.data() / "jobs", done.id), done);
  EXPECT_EQ(testing::read_job_file(f.data() / "jobs", off.id), off);
}

}  // namespace
}  // namespace quorin::api
