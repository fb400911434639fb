// One local text request in a worker process of its own, against the stand-in worker: the
// readiness wait, the processor check, the chat reply, the key file's life and the port check.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <thread>

#include "lib/json.h"
#include "local_text_support.h"
#include "test_support.h"
#include "writing/local_text/reply_shapes.h"
#include "writing/local_text/runtime.h"

namespace quorin::api::testing {
namespace {

class LocalTextRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(models);
    lay_out_text_runtime(runtime);
  }

  ApiResult<std::string> run(json::Value script, bool gpu = false, std::string_view input = "hello there") {
    script["requests_file"] = requests.string();
    quorin::testing::write_text(models / "model.gguf", script.dump());
    for (int attempt = 1;; ++attempt) {
      auto result = run_local_text_worker({runtime / (gpu ? "vulkan" : "cpu"), models, "model.gguf", gpu},
                                          "system says", input, {}, timings);
      EXPECT_EQ(key_files(models), 0);
      // The chosen port is free again until the worker binds it, so a busy machine's other
      // listeners can take it first; the run then fails as at any early exit, and is made again.
      if (result || attempt == 3 || !port_was_taken()) return result;
      std::cout << "[ port ] another process took the worker's port; running again\n";
    }
  }

  // Whether the stand-in could not bind its port; the note is taken out of the requests.
  bool port_was_taken() {
    auto requests_sent = sent();
    if (std::erase_if(requests_sent, [](const json::Value& r) { return r.contains("port_taken"); }) == 0) return false;
    std::ofstream out(requests, std::ios::trunc);
    for (const auto& r : requests_sent) out << r.dump() << "\n";
    return true;
  }

  std::vector<json::Value> sent() {
    std::vector<json::Value> out;
    std::ifstream in(requests);
    for (std::string line; std::getline(in, line);) out.push_back(json::Value::parse(line));
    return out;
  }

  quorin::testing::TempDir dir;
  std::filesystem::path models = dir.path() / "models";
  std::filesystem::path runtime = dir.path() / "runtime";
  std::filesystem::path requests = dir.path() / "requests.jsonl";
  LocalTextTimings timings{.load_limit = std::chrono::seconds(20),
                           .poll = std::chrono::milliseconds(50),
                           .processor_grace = std::chrono::milliseconds(500)};
};

TEST_F(LocalTextRuntimeTest, AnswersOneChatRequestWithTheSchemaAndTheKey) {
  auto text = run({{"load_ms", 300}}, false, R"({"editable_spans":["a","b"]})");
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, R"({"spans":["a","b"]})");

  auto requests = sent();
  ASSERT_GE(requests.size(), 2u);
  const auto& chat = requests.back();
  EXPECT_EQ(chat["target"], "/v1/chat/completions");
  const std::string body = chat["body"];
  // Keys in ascending order, temperature the integer 0, the schema at the top level.
  EXPECT_TRUE(body.starts_with(R"({"json_schema":{"additionalProperties":false,"properties":{"spans":{"items":)"
                               R"({"type":"string"},"maxItems":2,"minItems":2,"type":"array"}})"))
      << body;
  auto alias = json::Value::parse(body)["model"].get<std::string>();
  EXPECT_TRUE(alias.starts_with("quorin-") && alias.size() == 43) << alias;
  EXPECT_NE(body.find(R"("max_tokens":4096,"messages":[{"content":"system says","role":"system"})"), std::string::npos);
  EXPECT_TRUE(body.ends_with(R"("response_format":{"type":"json_object"},"temperature":0})")) << body;
  // The probes went on while the model loaded: the worker answered 503 before it listed the alias.
  for (const auto& r : requests) EXPECT_EQ(r["method"] == "GET", r["target"] == "/v1/models");
}

TEST_F(LocalTextRuntimeTest, EveryFailureOfARunIsItsOwnErrorAndLeavesNoKeyFile) {
  const std::string invalid = local_invalid_output_error().message;
  const std::string processor = "The local text runtime did not use the requested processor.";
  const std::string loading = "Local text model loading timed out.";
  const std::string rejected =
      "Local text request failed. The model's combined context is 8192 tokens; shorten the processing input or "
      "select another text model.";
  struct Case {
    const char* name;
    json::Value script;
    bool gpu;
    ErrorCode code;
    std::string message;
  } cases[] = {
      {"gpu run with nothing on the gpu", {{"layers", 0}}, true, ErrorCode::provider_unavailable, processor},
      {"gpu run that never reports", {{"offload_line", false}}, true, ErrorCode::provider_unavailable, processor},
      {"cpu run with layers on the gpu", {{"layers", 3}}, false, ErrorCode::provider_unavailable, processor},
      {"exits while loading",
       {{"load_ms", 60000}, {"exit_after_ms", 300}},
       false,
       ErrorCode::provider_unavailable,
       "Local text worker exited during model loading."},
      {"alias never listed", {{"list_alias", false}}, false, ErrorCode::provider_unavailable, loading},
      {"model list answers 503", {{"models_status", 503}}, false, ErrorCode::provider_unavailable, loading},
      {"chat 400", {{"chat_status", 400}}, false, ErrorCode::unsupported_capability, rejected},
      {"chat 500", {{"chat_status", 500}}, false, ErrorCode::provider_failed, rejected},
      {"finish reason length", {{"finish_reason", "length"}}, false, ErrorCode::invalid_provider_response, invalid},
      {"two choices", {{"choices", 2}}, false, ErrorCode::invalid_provider_response, invalid},
      {"null content",
       {{"chat_body", R"({"choices":[{"finish_reason":"stop","message":{"content":null}}]})"}},
       false,
       ErrorCode::invalid_provider_response,
       invalid},
  };
  for (const auto& c : cases) {
    if (c.message == loading) timings.load_limit = std::chrono::milliseconds(1500);
    auto result = run(c.script, c.gpu);
    timings.load_limit = std::chrono::seconds(20);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().code, c.code) << c.name;
    EXPECT_EQ(result.error().message, c.message) << c.name;
    EXPECT_TRUE(result.error().retryable) << c.name;
  }
}

TEST_F(LocalTextRuntimeTest, ALateLayerCountWithinTheGraceAndAnEmptyContentAreAccepted) {
  timings.processor_grace = std::chrono::seconds(3);
  auto late = run({{"offload_after_ms", 300}}, true);
  ASSERT_TRUE(late) << late.error().message;
  auto empty = run({{"content", ""}});
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(*empty, "");
}

TEST_F(LocalTextRuntimeTest, TheReplyIsReadUpToOneMillionBytes) {
  const std::string head = R"({"choices":[{"finish_reason":"stop","message":{"content":")", tail = R"("}}]})";
  const std::string pad(kMaxLocalReplyBytes - head.size() - tail.size(), 'x');
  auto exact = run({{"chat_body", head + pad + tail}});
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ(exact->size(), pad.size());
  auto over = run({{"chat_body", head + pad + "x" + tail}});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, ErrorCode::invalid_provider_response);
}

// The port was free when chosen; another process that takes it first is never sent the key.
TEST_F(LocalTextRuntimeTest, AListenerThatIsNotTheWorkersRefusesTheStart) {
  auto result = run({{"impostor", true}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "The local text runtime could not start.");
  EXPECT_FALSE(std::filesystem::exists(requests));
}

TEST_F(LocalTextRuntimeTest, AnAbandonedRunStopsItsWorkerAndRemovesItsKey) {
  quorin::testing::write_text(models / "model.gguf", json::Value{{"load_ms", 60000}}.dump());
  std::stop_source stop;
  std::thread later([&] {
    EXPECT_TRUE(quorin::testing::eventually([&] { return key_files(models) == 1; }));
    stop.request_stop();
  });
  auto result =
      run_local_text_worker({runtime / "cpu", models, "model.gguf", false}, "s", "u", stop.get_token(), timings);
  later.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, ErrorCode::interrupted);
  EXPECT_EQ(key_files(models), 0);

  auto missing = run_local_text_worker({dir.path() / "nowhere", models, "model.gguf", false}, "s", "u", {}, timings);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "The local text runtime could not start.");
}

TEST(LocalTextLogTest, TheOffloadCountIsReadFromItsLine) {
  struct Case {
    std::string_view line;
    std::optional<std::int32_t> layers;
  } cases[] = {
      {"load_tensors: offloaded 33/33 layers to GPU\n", 33},
      {"offloaded +5/29 layers to GPU", 5},
      {"offloaded 0/29 layers to GPU", 0},
      {"offloaded -1/29 layers to GPU", -1},
      {"offloaded x/29 layers to GPU", std::nullopt},
      {"offloaded 12/29 layers to CPU", std::nullopt},
      {"offloaded 99999999999/29 layers to GPU", std::nullopt},
      {"layers to GPU: none", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(offloaded_layers(c.line), c.layers) << c.line;
}

}  // namespace
}  // namespace quorin::api::testing
