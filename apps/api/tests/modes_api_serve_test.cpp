// A writing mode on a saved transcript through the api-serve program: the transcript comes from
// the speech fake, the mode's models from the text-model fake, over loopback HTTP as in use.
#include <gtest/gtest.h>

#include "api_serve_support.h"
#include "cloud_support.h"
#include "test_support.h"
#include "text_models_fake.h"

namespace quorin::api::testing {
namespace {

namespace http = boost::beast::http;
using fakes::TextEndpoint;
using fakes::TextScript;

constexpr std::string_view kRaw = "hello world this is a test";

std::string spans(std::string_view text) { return R"({"spans":[")" + std::string(text) + "\"]}"; }

class ModesApiServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    speech.set_transcript(std::string(kRaw));
    serve = std::make_unique<ApiServe>(ApiServe::Env{{"QUORIN_DATA_DIR", (dir.path() / "Data").string()},
                                                     {"QUORIN_STATE_DIR", (dir.path() / "State").string()},
                                                     {"OPENAI_API_KEY", "sk-e2e"},
                                                     {"QUORIN_OPENAI_BASE_URL", speech.origin()},
                                                     {"GEMINI_API_KEY", "g-e2e"},
                                                     {"QUORIN_GEMINI_BASE_URL", text.origin()},
                                                     {"OPENROUTER_API_KEY", "or-e2e"},
                                                     {"QUORIN_OPENROUTER_BASE_URL", text.origin()}});
    ASSERT_NE(serve->port(), 0);
    const std::string audio = wav_file(48000, 1, ramp(48000));
    auto metadata = serve->upload(audio);
    auto job = serve->finished_job(serve->transcribe(metadata.id, speech_options(ProviderId::openai, "whisper-1")));
    ASSERT_EQ(job["status"]["state"], "succeeded") << job.dump();
    job_path = "/api/v1/jobs/" + job["id"].get<std::string>();

    // Super on Gemini, with an OpenRouter model as its fallback.
    auto modes = serve->data(http::verb::get, "/api/v1/modes");
    auto& super = modes["profiles"][1];
    super["text_model"] = {{"provider", "gemini"}, {"model", "gemini-3.8-flash"}};
    super["fallback_model"] = {{"provider", "openrouter"}, {"model", "anthropic/claude-haiku-4.5"}};
    auto saved = serve->call(http::verb::put, "/api/v1/modes", envelope_json(modes.dump()));
    ASSERT_EQ(saved.status, 200u) << saved.body;
    revision = json::parse_strict(saved.body).value()["data"]["profiles"][1]["revision"].get<std::uint64_t>();
  }

  // Starts Super on the job and follows the operation to its end.
  json::Value process() { return serve->run_mode(job_path, "super", revision); }

  CloudFake speech;
  fakes::TextModelsFake text;
  TempDir dir;
  std::unique_ptr<ApiServe> serve;
  std::string job_path;
  std::uint64_t revision{0};
};

TEST_F(ModesApiServeTest, SuperEndsWithThePrimaryTheFallbackOrTheOriginal) {
  text.script(TextEndpoint::gemini_generate, TextScript{.content = spans("Hello world, this is a test.")});
  auto polished = process();
  EXPECT_EQ(polished["state"]["text"], "Hello world, this is a test.") << polished.dump();
  EXPECT_EQ(polished["diagnostics"]["selected_model"]["provider"], "gemini");
  auto sent = text.requests(TextEndpoint::gemini_generate);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].body.find(R"(\"editable_spans\":[\"hello world this is a test\"])"), std::string::npos)
      << sent[0].body;

  text.script(TextEndpoint::gemini_generate, TextScript{.status = 500u});
  text.script(TextEndpoint::openrouter_chat, TextScript{.content = spans("Hello, world. This is a test.")});
  auto fallback = process();
  EXPECT_EQ(fallback["state"]["text"], "Hello, world. This is a test.") << fallback.dump();
  EXPECT_EQ(fallback["diagnostics"]["fallback_used"], true);

  text.script(TextEndpoint::gemini_generate, TextScript{.status = 500u});
  text.script(TextEndpoint::openrouter_chat, TextScript{.status = 500u});
  auto original = process();
  EXPECT_EQ(original["state"]["text"], kRaw) << original.dump();
  EXPECT_EQ(original["diagnostics"]["original_used"], true);
  EXPECT_EQ(original["diagnostics"]["model_attempts"].size(), 2u);
}

// The page's own submission: the mode of a recording is stored before its transcription is asked
// for, and the job's live processing applies it and can be read back.
TEST_F(ModesApiServeTest, ARecordingsModeIsAppliedToItsJobAndItsLiveProcessingRead) {
  auto modes = serve->data(http::verb::get, "/api/v1/modes");
  auto post_mode = [&](const Uuid& id, const std::string& body) {
    return serve->call(http::verb::post, "/api/v1/recordings/" + id.str() + "/mode", body);
  };
  const std::string super = R"({"profile":)" + modes["profiles"][1].dump() + "}";
  const std::string command = R"({"profile":)" + modes["profiles"][2].dump() + "}";
  for (const auto& [body, message] : std::vector<std::pair<std::string, std::string>>{
           {R"({"api_version":"2","data":)" + super + "}", "Expected a version-one recording mode snapshot."},
           {envelope_json(R"({"profile":{},"extra":1})"), "Expected a version-one recording mode snapshot."},
           {envelope_json(command), "Command mode needs explicitly selected target text."}}) {
    auto refused = post_mode(Uuid::generate_v4(), body);
    EXPECT_EQ(refused.status, 400u) << refused.body;
    EXPECT_NE(refused.body.find(message), std::string::npos) << refused.body;
  }

  text.script(TextEndpoint::gemini_generate, TextScript{.content = spans("Hello world, this is a test.")});
  const std::string audio = wav_file(48000, 1, ramp(48000));
  auto metadata = serve->upload(audio);
  auto stored = post_mode(metadata.id, envelope_json(super));
  ASSERT_EQ(stored.status, 200u) << stored.body;
  EXPECT_EQ(post_mode(metadata.id, envelope_json(super)).status, 200u);  // the same again
  auto snapshot = json::parse_strict(stored.body).value()["data"];
  EXPECT_EQ(snapshot["context_pending"], false);
  EXPECT_EQ(snapshot["profile"]["id"], "super");

  auto job = serve->finished_job(serve->transcribe(metadata.id, speech_options(ProviderId::openai, "whisper-1")));
  ASSERT_EQ(job["status"]["state"], "succeeded") << job.dump();
  const std::string path = "/api/v1/jobs/" + job["id"].get<std::string>() + "/live-processing";
  json::Value live;
  quorin::testing::eventually([&] {
    live = serve->data(http::verb::get, path);
    return live["attempt"].is_object() && live["attempt"]["state"]["state"] != "pending";
  });
  EXPECT_EQ(live["bound"], true) << live.dump();
  EXPECT_EQ(live["attempt"]["id"], job["id"]) << live.dump();
  EXPECT_EQ(live["attempt"]["state"]["text"], "Hello world, this is a test.") << live.dump();
  EXPECT_TRUE(live["selected_attempt"].is_null());
  EXPECT_TRUE(live["delivery"].is_null());
}

// Every route of the writing modes and the transcript clean-up, as the page calls them, on a job
// that no mode has processed yet: nothing answers 404, and the job has nothing to report.
TEST_F(ModesApiServeTest, EveryModesRouteAnswersAndAPreviewRunsOnTheTextModel) {
  auto get = [&](const std::string& path) { return serve->call(http::verb::get, path); };
  EXPECT_EQ(serve->data(http::verb::get, job_path + "/processing"), json::Value::array());
  EXPECT_EQ(get(job_path + "/live-processing").body,
            R"({"api_version":"1","data":{"bound":false,"attempt":null,"selected_attempt":null,"delivery":null}})");
  EXPECT_EQ(serve->data(http::verb::get, job_path + "/processed")["text"], kRaw);

  auto modes = get("/api/v1/modes");
  EXPECT_EQ(modes.status, 200u);
  EXPECT_EQ(get("/api/v1/modes/export").body, modes.body);
  auto defaults = serve->data(http::verb::get, "/api/v1/modes/defaults");
  EXPECT_EQ(defaults["revision"], 1);
  EXPECT_EQ(defaults["profiles"].size(), 3u);

  auto configured = [](const json::Value& list, std::string_view provider, std::string_view model) {
    for (const auto& option : list)
      if (option["selection"]["provider"] == provider && option["selection"]["model"] == model)
        return option["configured"].get<bool>();
    ADD_FAILURE() << provider << " " << model << " is not listed";
    return false;
  };
  auto mode_models = serve->data(http::verb::get, "/api/v1/modes/providers");
  auto cleanup_models = serve->data(http::verb::get, "/api/v1/cleanup/providers");
  EXPECT_TRUE(configured(mode_models, "gemini", "gemini-3.8-flash"));
  EXPECT_FALSE(configured(mode_models, "grok", "grok-4.6"));
  EXPECT_FALSE(configured(mode_models, "local", "qwen3-4b-instruct-2507-q4"));
  EXPECT_EQ(cleanup_models.size() + 2, mode_models.size());

  // The edited Super mode, unsaved, on a passage; the text model is the fake's Gemini.
  auto super = serve->data(http::verb::get, "/api/v1/modes")["profiles"][1];
  super["instructions"] = "Polish it.";
  text.script(TextEndpoint::gemini_generate, TextScript{.content = spans("Hello world, this is a test.")});
  json::Value request = {{"profile", super}, {"text", kRaw}};
  auto preview = serve->call(http::verb::post, "/api/v1/modes/preview", envelope_json(request.dump()));
  ASSERT_EQ(preview.status, 200u) << preview.body;
  auto answer = json::parse_strict(preview.body).value()["data"];
  EXPECT_EQ(answer["text"], "Hello world, this is a test.");
  EXPECT_EQ(answer["input_text"], kRaw);
  EXPECT_EQ(answer["diagnostics"]["selected_model"]["provider"], "gemini");
  EXPECT_EQ(text.count(TextEndpoint::gemini_generate), 1u);
  EXPECT_EQ(get("/api/v1/modes").body, modes.body);

  // The saved transcript cleaned by the same model, followed until it settles.
  text.script(TextEndpoint::gemini_generate, TextScript{.content = spans("Hello world, this is a test.")});
  auto cleanup = serve->call(http::verb::post, job_path + "/cleanup",
                             envelope_json(R"({"provider":"gemini","model":"gemini-3.8-flash"})"));
  ASSERT_EQ(cleanup.status, 202u) << cleanup.body;
  auto cleaned = serve->follow_job(
      job_path, [](const json::Value& job) { return job["status"]["result"]["cleanup"]["state"] != "pending"; });
  EXPECT_EQ(cleaned["status"]["result"]["cleanup"]["state"], "succeeded") << cleaned.dump();
  EXPECT_EQ(cleaned["status"]["result"]["cleanup"]["cleaned_text"], "Hello world, this is a test.");
  auto sent = text.requests(TextEndpoint::gemini_generate);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[1].body.find(R"(\"spans\":[\"hello world this is a test\"])"), std::string::npos) << sent[1].body;
}

}  // namespace
}  // namespace quorin::api::testing
