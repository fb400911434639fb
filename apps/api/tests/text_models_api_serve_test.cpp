// Custom and local text models through the api-serve program: a custom OpenRouter model added,
// its hosts listed and the model used by a mode; a local model installed and the stand-in worker
// started, checked and used for a command mode on a saved transcript, by the stand-in worker and
// by the real one with a small generated model.
#include <gtest/gtest.h>

#include <fstream>

#include "api_serve_support.h"
#include "cloud_support.h"
#include "engine_support.h"
#include "local_text_support.h"
#include "text_models_fake.h"
#include "tiny_gguf.h"

namespace quorin::api::testing {
namespace {

namespace http = boost::beast::http;
using fakes::TextEndpoint;

constexpr std::string_view kSpoken = "hello world this is a test";
constexpr std::string_view kQwenModel = "qwen3-4b-instruct-2507-q4";
constexpr std::string_view kMistralModel = "mistral-7b-instruct-v0-3-q4";

class TextModelsApiServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    speech.set_transcript(std::string(kSpoken));
    std::filesystem::create_directories(dir.path() / "runtime" / "whisper");
    lay_out_text_runtime(dir.path() / "runtime" / "text", true, false);
    // The stand-in's "weights": it loads for a moment and answers the command's text.
    weights = json::Value{{"load_ms", 300},
                          {"content", R"({"text":"Hello world, this is a test."})"},
                          {"requests_file", (dir.path() / "worker-requests").string()}}
                  .dump();
    // The second model's weights are real ones, small and random, for the real worker.
    ASSERT_TRUE(quorin::text_worker::write_tiny_text_model(dir.path() / "tiny.gguf"));
    json::Value catalog = json::Value::array();
    for (const auto& m : {model_of(std::string(kQwenModel), "qwen3-4b-instruct-q4.gguf", weights),
                          model_of(std::string(kMistralModel), "mistral-7b-instruct-v0.3-q4.gguf",
                                   quorin::testing::read_text(dir.path() / "tiny.gguf"))})
      catalog.push_back({{"id", m.id},
                         {"display_name", m.display_name},
                         {"file_name", m.file_name},
                         {"source_url", m.source_url},
                         {"source_name", m.source_name},
                         {"sha256", m.sha256},
                         {"license", m.license},
                         {"notes", m.notes},
                         {"bytes", m.bytes}});
    quorin::testing::write_text(dir.path() / "text-catalog.json", catalog.dump());
    serve = std::make_unique<ApiServe>(
        ApiServe::Env{{"QUORIN_DATA_DIR", (dir.path() / "Data").string()},
                      {"QUORIN_STATE_DIR", (dir.path() / "State").string()},
                      {"QUORIN_RUNTIME_DIR", (dir.path() / "runtime" / "whisper").string()},
                      {"OPENAI_API_KEY", "sk-e2e"},
                      {"QUORIN_OPENAI_BASE_URL", speech.origin()},
                      {"OPENROUTER_API_KEY", "or-e2e"},
                      {"QUORIN_OPENROUTER_BASE_URL", text.origin()}},
        std::vector<std::string>{"--text-model-catalog", (dir.path() / "text-catalog.json").string()});
    ASSERT_NE(serve->port(), 0);
    auto metadata = serve->upload(wav_file(48000, 1, ramp(48000)));
    auto job = serve->finished_job(serve->transcribe(metadata.id, speech_options(ProviderId::openai, "whisper-1")));
    ASSERT_EQ(job["status"]["state"], "succeeded") << job.dump();
    job_path = "/api/v1/jobs/" + job["id"].get<std::string>();
  }

  // Gives a built-in profile a text model and saves the modes; returns the profile's revision.
  std::uint64_t use_model(std::size_t profile, const json::Value& model) {
    auto modes = serve->data(http::verb::get, "/api/v1/modes");
    modes["profiles"][profile]["text_model"] = model;
    auto saved = serve->call(http::verb::put, "/api/v1/modes", envelope_json(modes.dump()));
    EXPECT_EQ(saved.status, 200u) << saved.body;
    return json::parse_strict(saved.body).value()["data"]["profiles"][profile]["revision"].get<std::uint64_t>();
  }

  // Installs the weights of the catalog's local model `index`, gives the command profile that
  // model and runs it on the saved transcript's selected text; the mode's record.
  json::Value run_command_on_local(std::string_view id, int index, const std::string& file, std::string_view bytes,
                                   std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::filesystem::create_directories(dir.path() / "Models" / "text");
    quorin::testing::write_text(dir.path() / "Models" / "text" / file, bytes);
    EXPECT_EQ(serve->call(http::verb::post, "/api/v1/modes/local-models/" + std::string(id) + "/verify").status, 200u);
    EXPECT_TRUE(quorin::testing::eventually([&] {
      return serve->data(http::verb::get, "/api/v1/modes/local-models")["models"][index]["weights"]["state"] ==
             "installed";
    }));
    auto revision = use_model(2, {{"provider", "local"}, {"model", id}});
    return serve->run_mode(job_path, "command", revision, R"({"selected_text":"hello world this is a test"})", limit);
  }

  CloudFake speech;
  fakes::TextModelsFake text;
  quorin::testing::TempDir dir;
  std::string weights;
  std::unique_ptr<ApiServe> serve;
  std::string job_path;
};

TEST_F(TextModelsApiServeTest, ACustomModelIsAddedItsHostsListedAndItServesAMode) {
  const std::string added =
      R"([{"provider":"openrouter","model":"acme/writer-1","fast":"off","balanced":"medium","only_hosts":[],"ignore_hosts":[]}])";
  auto put = serve->call(http::verb::put, "/api/v1/modes/custom-models", envelope_json(added));
  ASSERT_EQ(put.status, 200u) << put.body;
  auto hosts =
      serve->data(http::verb::post, "/api/v1/modes/custom-models/hosts", envelope_json(R"({"model":"acme/writer-1"})"));
  ASSERT_EQ(hosts.size(), 2u) << hosts.dump();
  EXPECT_EQ(hosts[0]["tag"], "fakehost/fp8");
  const std::string pinned =
      R"([{"provider":"openrouter","model":"acme/writer-1","fast":"off","balanced":"medium","only_hosts":["fakehost/fp8"],"ignore_hosts":[]}])";
  ASSERT_EQ(serve->call(http::verb::put, "/api/v1/modes/custom-models", envelope_json(pinned)).status, 200u);
  EXPECT_EQ(serve->data(http::verb::get, "/api/v1/modes/custom-models"), json::Value::parse(pinned));

  auto revision = use_model(1, {{"provider", "openrouter"}, {"model", "acme/writer-1"}});
  auto record = serve->run_mode(job_path, "super", revision);
  EXPECT_EQ(record["state"]["state"], "succeeded") << record.dump();
  auto sent = text.requests(TextEndpoint::openrouter_chat);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].body.find(R"("model":"acme/writer-1","provider":{"only":["fakehost/fp8"],)"), std::string::npos)
      << sent[0].body;
}

TEST_F(TextModelsApiServeTest, ALocalModelIsInstalledStartedCheckedAndUsedForACommand) {
  auto report = serve->data(http::verb::get, "/api/v1/modes/local-models");
  EXPECT_EQ(report["cpu_available"], true);
  EXPECT_EQ(report["gpu_available"], false);
  auto record = run_command_on_local(kQwenModel, 0, "qwen3-4b-instruct-q4.gguf", weights);
  EXPECT_EQ(record["state"]["state"], "succeeded") << record.dump();
  EXPECT_EQ(record["state"]["text"], "Hello world, this is a test.") << record.dump();
  EXPECT_EQ(serve->data(http::verb::get, "/api/v1/modes/local-models")["last_execution"],
            json::Value::parse(R"({"backend":"cpu","fallback":true,"model":")" + std::string(kQwenModel) + R"("})"));

  // The worker was checked before it was asked: probes of its model list, then one chat request.
  std::ifstream in(dir.path() / "worker-requests");
  std::vector<std::string> targets;
  for (std::string line; std::getline(in, line);) targets.push_back(json::Value::parse(line)["target"]);
  ASSERT_GE(targets.size(), 2u);
  EXPECT_EQ(targets.front(), "/v1/models");
  EXPECT_EQ(targets.back(), "/v1/chat/completions");
  EXPECT_EQ(std::count(targets.begin(), targets.end(), "/v1/chat/completions"), 1);
}

TEST_F(TextModelsApiServeTest, ALocalModelAnswersACommandThroughTheRealWorker) {
  const auto worker = dir.path() / "runtime" / "text" / "cpu" / std::string(kTextWorkerProgram);
  std::filesystem::remove(worker);
  std::filesystem::create_symlink(TEXT_WORKER_PATH, worker);
  // The worker takes up to eight threads, which a busy machine may keep waiting on one another.
  auto record = run_command_on_local(kMistralModel, 1, "mistral-7b-instruct-v0.3-q4.gguf",
                                     quorin::testing::read_text(dir.path() / "tiny.gguf"), std::chrono::minutes(10));
  // The generated model writes "ok" in every string the schema asks for.
  EXPECT_EQ(record["state"]["state"], "succeeded") << record.dump();
  EXPECT_EQ(record["state"]["text"], "ok") << record.dump();
  EXPECT_EQ(serve->data(http::verb::get, "/api/v1/modes/local-models")["last_execution"]["backend"], "cpu");
}

}  // namespace
}  // namespace quorin::api::testing
