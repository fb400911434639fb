// The real text worker on llama.cpp with a generated model of random weights: the key check, the
// loading answer, a chat answer held to the request's JSON schema, and the local text runtime's
// whole run (start, readiness, request, stop and its failures) against it, and the failures of a
// GPU run on its Vulkan build. The service's tests run that build's answers on Mesa's software
// device; ggml takes that device only when GGML_VK_VISIBLE_DEVICES names it ("0": the first).
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include <quorin/platform/child_process.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "http_client.h"
#include "test_support.h"
#include "tiny_gguf.h"
#include "writing/local_text/runtime.h"

namespace {

namespace http = boost::beast::http;
namespace fs = std::filesystem;
using nlohmann::json;
using quorin::testing::http_call;

constexpr const char* kKey = "0b1c2d3e-4f50-4a61-8b72-93a4b5c6d7e8";
constexpr const char* kAlias = "quorin-test-alias";

// A user text of 9000 bytes: more tokens than the 8192 of the context with a byte vocabulary.
const std::string kTooLong(9000, 'x');

const std::vector<std::pair<std::string, std::string>> kAuth{{"Authorization", std::string("Bearer ") + kKey},
                                                             {"Content-Type", "application/json"}};

class TextWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(quorin::text_worker::write_tiny_text_model(dir / "tiny.gguf"));
    quorin::testing::write_text(dir / "key", kKey);
  }

  // Starts the worker as the runtime does and returns its port once it announced its layers.
  unsigned start(const std::vector<std::string>& extra = {}) {
    auto port = quorin::platform::free_loopback_port();
    EXPECT_TRUE(port.has_value());
    std::vector<std::string> args{"--host",     "127.0.0.1", "--port",     std::to_string(*port),
                                  "-m",         "tiny.gguf", "-c",         "8192",
                                  "-t",         "2",         "-ngl",       "0",
                                  "-lv",        "4",         "--parallel", "1",
                                  "--no-webui", "--alias",   kAlias,       "--api-key-file",
                                  "key"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto child = quorin::platform::ChildProcess::spawn(
        {LLAMA_SERVER_PATH, args, dir.path(), quorin::platform::restricted_child_environment()});
    EXPECT_TRUE(child.has_value());
    child_ = std::move(*child);
    child_.close_stdin();
    auto err = child_.take_stderr();
    for (;;) {
      auto line = err.read_line(8192);
      if (!line) {
        ADD_FAILURE() << "worker ended before it loaded the model";
        return 0;
      }
      if (line->find("offloaded 0/") != std::string::npos && line->find("layers to GPU") != std::string::npos) break;
    }
    drain_ = std::thread([this, err = std::move(err)]() mutable {
      while (auto line = err.read_line(8192)) {
        std::lock_guard held(lines_lock_);
        lines_.push_back(std::move(*line));
      }
    });
    return *port;
  }

  // Starts the worker and waits until its model is loaded.
  unsigned start_loaded() {
    const unsigned port = start();
    EXPECT_TRUE(port != 0 && quorin::testing::eventually(
                                 [&] { return http_call(port, http::verb::get, "/v1/models", kAuth).status == 200; }));
    return port;
  }

  // The first line of the worker's standard error that holds `text`, waiting a while for it.
  std::optional<std::string> said(const std::string& text) {
    std::optional<std::string> found;
    quorin::testing::eventually([&] {
      std::lock_guard held(lines_lock_);
      for (const auto& line : lines_)
        if (line.find(text) != std::string::npos) found = line;
      return found.has_value();
    });
    return found;
  }

  void TearDown() override {
    if (child_.pid() > 0) {
      child_.terminate();
      child_.wait_for(std::chrono::seconds(5));
    }
    if (drain_.joinable()) drain_.join();
  }

  quorin::testing::TempDir dir;
  quorin::platform::ChildProcess child_;
  std::thread drain_;
  std::mutex lines_lock_;
  std::vector<std::string> lines_;  // the worker's standard error after its load record
};

json chat_body(const json& schema, const std::string& user) {
  return {
      {"model", kAlias},
      {"temperature", 0},
      {"max_tokens", 4096},
      {"response_format", {{"type", "json_object"}}},
      {"json_schema", schema},
      {"messages", {{{"role", "system"}, {"content", "Clean up the text."}}, {{"role", "user"}, {"content", user}}}}};
}

TEST_F(TextWorkerTest, ChecksTheKeyListsItsAliasAndAnswersWithinTheSchema) {
  const unsigned port = start();
  ASSERT_NE(port, 0u);
  EXPECT_EQ(http_call(port, http::verb::get, "/v1/models").status, 401u);
  EXPECT_EQ(http_call(port, http::verb::get, "/v1/models", {{"Authorization", "Bearer wrong"}}).status, 401u);
  EXPECT_EQ(http_call(port, http::verb::post, "/v1/chat/completions", {}, "{}").status, 401u);

  quorin::testing::HttpReply models;
  ASSERT_TRUE(quorin::testing::eventually([&] {
    models = http_call(port, http::verb::get, "/v1/models", kAuth);
    return models.status != 503;
  }));
  ASSERT_EQ(models.status, 200u) << models.body;
  EXPECT_EQ(json::parse(models.body)["data"][0]["id"], kAlias);

  const json spans_schema = {
      {"type", "object"},
      {"additionalProperties", false},
      {"required", {"spans"}},
      {"properties",
       {{"spans", {{"type", "array"}, {"items", {{"type", "string"}}}, {"minItems", 3}, {"maxItems", 3}}}}}};
  const json text_schema = {{"type", "object"},
                            {"additionalProperties", false},
                            {"required", {"text"}},
                            {"properties", {{"text", {{"type", "string"}}}}}};
  for (const auto& schema : {spans_schema, text_schema}) {
    auto reply =
        http_call(port, http::verb::post, "/v1/chat/completions", kAuth, chat_body(schema, "hello there").dump());
    ASSERT_EQ(reply.status, 200u) << reply.body;
    auto body = json::parse(reply.body);
    ASSERT_EQ(body["choices"].size(), 1u) << reply.body;
    EXPECT_EQ(body["choices"][0]["finish_reason"], "stop") << reply.body;
    auto content = json::parse(body["choices"][0]["message"]["content"].get<std::string>(), nullptr, false);
    ASSERT_TRUE(content.is_object()) << reply.body;
    if (schema == spans_schema) {
      ASSERT_EQ(content.size(), 1u);
      ASSERT_TRUE(content["spans"].is_array() && content["spans"].size() == 3) << content;
      for (const auto& s : content["spans"]) EXPECT_TRUE(s.is_string());
    } else {
      EXPECT_TRUE(content.size() == 1 && content["text"].is_string()) << content;
    }
  }

  struct Refusal {
    const char* name;
    http::verb method;
    const char* target;
    std::string body;
    unsigned status;
  };
  const Refusal refusals[] = {
      {"other path", http::verb::get, "/health", "", 404},
      {"not JSON", http::verb::post, "/v1/chat/completions", "{", 400},
      {"no messages", http::verb::post, "/v1/chat/completions", R"({"messages":[]})", 400},
      {"streamed", http::verb::post, "/v1/chat/completions",
       R"({"stream":true,"messages":[{"role":"user","content":"a"}]})", 400},
      {"bad schema", http::verb::post, "/v1/chat/completions",
       chat_body({{"type", "object"}, {"$ref", "#/nowhere"}}, "a").dump(), 400},
      {"over the context", http::verb::post, "/v1/chat/completions", chat_body(text_schema, kTooLong).dump(), 400},
  };
  for (const auto& r : refusals)
    EXPECT_EQ(http_call(port, r.method, r.target, kAuth, r.body).status, r.status) << r.name;
}

// A free answer with the request's own members added: the model writes until it is stopped.
json free_answer(const json& extra) {
  json body = {{"model", kAlias}, {"temperature", 0}, {"messages", {{{"role", "user"}, {"content", "hello there"}}}}};
  body.update(extra);
  return body;
}

// Either limit caps the answer, the smaller when both are given; a limit that is not a whole
// number of at least 1 is refused in the OpenAI error shape, naming its field.
TEST_F(TextWorkerTest, EitherTokenLimitCapsTheAnswerAndABadOneIsRefused) {
  const unsigned port = start_loaded();
  ASSERT_NE(port, 0u);
  struct Case {
    const char* name;
    json limits;
    int most;            // tokens the answer may have; 0: refused
    const char* code{};  // the refusal's code
  };
  const Case cases[] = {
      {"max_completion_tokens", {{"max_completion_tokens", 8}}, 8},
      {"max_tokens", {{"max_tokens", 8}}, 8},
      {"both, the newer smaller", {{"max_completion_tokens", 5}, {"max_tokens", 9}}, 5},
      {"both, the older smaller", {{"max_completion_tokens", 9}, {"max_tokens", 5}}, 5},
      {"one of them null", {{"max_completion_tokens", 6}, {"max_tokens", nullptr}}, 6},
      {"a text", {{"max_completion_tokens", "8"}}, 0, "invalid_type"},
      {"a fraction", {{"max_tokens", 8.5}}, 0, "invalid_type"},
      {"a truth value", {{"max_completion_tokens", true}}, 0, "invalid_type"},
      {"zero", {{"max_tokens", 0}}, 0, "integer_below_min_value"},
  };
  for (const auto& c : cases) {
    auto reply = http_call(port, http::verb::post, "/v1/chat/completions", kAuth, free_answer(c.limits).dump());
    auto body = json::parse(reply.body, nullptr, false);
    const auto shown = reply.body.substr(0, 400);
    if (c.most > 0) {
      ASSERT_EQ(reply.status, 200u) << c.name << ": " << shown;
      EXPECT_EQ(body["usage"]["completion_tokens"], c.most) << c.name;
      EXPECT_EQ(body["choices"][0]["finish_reason"], "length") << c.name;
      continue;
    }
    ASSERT_EQ(reply.status, 400u) << c.name << ": " << shown;
    ASSERT_TRUE(body.contains("error") && body["error"].is_object()) << c.name << ": " << shown;
    const auto& error = body["error"];
    EXPECT_EQ(error.value("type", ""), "invalid_request_error") << c.name << ": " << shown;
    EXPECT_EQ(error.value("param", ""), c.limits.begin().key()) << c.name << ": " << shown;
    EXPECT_EQ(error.value("code", ""), c.code) << c.name << ": " << shown;
    EXPECT_TRUE(error.contains("message") && error["message"].is_string()) << c.name << ": " << shown;
  }
}

// A client that closes its connection while its answer is being written stops that answer at
// once, and the next request is served.
TEST_F(TextWorkerTest, AClientThatLeavesStopsItsAnswer) {
  const unsigned port = start_loaded();
  ASSERT_NE(port, 0u);
  {
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    const auto body = free_answer(json::object()).dump();  // no limit: until the context is full
    const auto request =
        "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + std::string(kKey) +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    asio::write(socket, asio::buffer(request));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the answer has begun
  }
  auto next = http_call(port, http::verb::post, "/v1/chat/completions", kAuth,
                        free_answer({{"max_completion_tokens", 4}}).dump());
  EXPECT_EQ(next.status, 200u) << next.body.substr(0, 400);
  auto stopped = said("the client closed its connection");
  ASSERT_TRUE(stopped) << "the abandoned answer was written to its end";
  // "... stopped after N tokens": well before the context was full.
  const auto after = stopped->find("after ");
  ASSERT_NE(after, std::string::npos) << *stopped;
  EXPECT_LT(std::stoi(stopped->substr(after + 6)), 4096) << *stopped;
}

TEST_F(TextWorkerTest, ABadCommandLineKeyOrModelEndsTheWorker) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"any host", {"--host", "0.0.0.0", "--port", "1", "-m", "tiny.gguf", "--alias", "a", "--api-key-file", "key"}},
      {"no port", {"--host", "127.0.0.1", "-m", "tiny.gguf", "--alias", "a", "--api-key-file", "key"}},
      {"unknown option", {"--port", "1", "-m", "tiny.gguf", "--alias", "a", "--api-key-file", "key", "--verbose"}},
      {"no key file", {"--port", "1", "-m", "tiny.gguf", "--alias", "a", "--api-key-file", "absent"}},
      {"not a model", {"--port", "1", "-m", "key", "--alias", "a", "--api-key-file", "key"}},
  };
  for (const auto& c : cases) {
    auto port = quorin::platform::free_loopback_port();
    auto args = c.args;
    for (auto& a : args)
      if (a == "1") a = std::to_string(*port);
    auto child = quorin::platform::ChildProcess::spawn(
        {LLAMA_SERVER_PATH, args, dir.path(), quorin::platform::restricted_child_environment()});
    ASSERT_TRUE(child.has_value());
    child->close_stdin();
    auto err = child->take_stderr();
    while (err.read_line(8192)) {
    }
    ASSERT_TRUE(child->wait_for(std::chrono::seconds(30))) << c.name;
    EXPECT_NE(child->exit_code().value_or(0), 0) << c.name;
  }
}

// The runtime's run against the real worker: a symbolic link in a build folder of the runtime.
class RealWorkerRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(models);
    wrap(runtime, LLAMA_SERVER_PATH);
    ASSERT_TRUE(quorin::text_worker::write_tiny_text_model(models / "model.gguf"));
  }

  // Puts the worker `program` into `folder`, its standard error copied to a file for the test,
  // after the shell lines `before`.
  void wrap(const fs::path& folder, const std::string& program, const std::string& before = {}) {
    fs::create_directories(folder);
    const auto wrapper = folder / quorin::api::kTextWorkerProgram;
    quorin::testing::write_text(wrapper, "#!/bin/bash\n" + before + "exec 2> >(exec tee -a '" + output_file.string() +
                                             "' >&2)\nexec '" + program + "' \"$@\"\n");
    fs::permissions(wrapper, fs::perms::owner_all);
  }

  quorin::api::ApiResult<std::string> run(std::string_view input, bool gpu = false, fs::path folder = {},
                                          std::stop_token stop = {}, std::optional<std::string> devices = "0") {
    for (int attempt = 1;; ++attempt) {
      fs::remove(output_file);
      auto result =
          quorin::api::run_local_text_worker({folder.empty() ? runtime : folder, models, "model.gguf", gpu, devices},
                                             "Clean up the text.", input, stop, timings);
      int keys = 0;
      for (const auto& e : fs::directory_iterator(models)) keys += e.path().filename().string().starts_with(".quorin");
      EXPECT_EQ(keys, 0);
      std::ifstream in(output_file);
      output.assign(std::istreambuf_iterator<char>(in), {});
      // The chosen port is free again until the worker binds it, so a busy machine's other
      // listeners can take it first: the worker then ends, and the run is made again.
      if (result || attempt == 3 || output.find("bind: Address already in use") == std::string::npos) return result;
      std::cout << "[ port ] another process took the worker's port; running again\n";
    }
  }

  quorin::testing::TempDir dir;
  fs::path models = dir / "models";
  fs::path runtime = dir / "cpu";
  fs::path vulkan = dir / "vulkan";
  fs::path output_file = dir / "worker-output.txt";
  std::string output;  // the last run's worker's standard error
  quorin::api::LocalTextTimings timings{.load_limit = std::chrono::seconds(60), .poll = std::chrono::milliseconds(50)};
};

TEST_F(RealWorkerRunTest, AnswersSpansAndTextInTheShapeTheRequestAsked) {
  auto spans = run(R"({"editable_spans":["hello there","general kenobi"]})");
  ASSERT_TRUE(spans) << spans.error().message;
  auto doc = json::parse(*spans);
  ASSERT_TRUE(doc["spans"].is_array() && doc["spans"].size() == 2) << *spans;

  auto text = run("hello there");
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_TRUE(json::parse(*text)["text"].is_string()) << *text;
}

TEST_F(RealWorkerRunTest, EachFailureOfARunIsItsOwnError) {
  quorin::testing::write_text(models / "broken.gguf", "GGUF but nothing else");
  std::stop_source stopped;
  stopped.request_stop();
  const fs::path no_program = dir / "empty";
  fs::create_directories(no_program);

  auto gpu = run("a", true);
  ASSERT_FALSE(gpu);
  EXPECT_EQ(gpu.error().message, "The local text runtime did not use the requested processor.") << output;

  auto absent = run("a", false, no_program);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message, "The local text runtime could not start.");

  auto too_long = run(kTooLong);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().code, quorin::api::ErrorCode::unsupported_capability);

  auto interrupted = run("a", false, {}, stopped.get_token());
  ASSERT_FALSE(interrupted);
  EXPECT_EQ(interrupted.error().code, quorin::api::ErrorCode::interrupted);

  fs::rename(models / "broken.gguf", models / "model.gguf");
  auto broken = run("a");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "Local text worker exited during model loading.");
}

// The layers the worker's last run said it placed on the GPU, -1 when it said nothing.
int offloaded(const std::string& output) {
  int layers = -1;
  for (std::size_t at = 0, end; at < output.size(); at = end + 1) {
    end = std::min(output.find('\n', at), output.size());
    if (auto n = quorin::api::offloaded_layers(std::string_view(output).substr(at, end - at))) layers = *n;
  }
  return layers;
}

// A GPU run that cannot have its device, or a model that does not load, ends with the run's own
// failure: never a hang, and the worker reports it rather than crashing on it.
TEST_F(RealWorkerRunTest, TheVulkanBuildWithoutItsDeviceOrWithABadModelFailsItsRun) {
  const auto model = quorin::testing::read_text(models / "model.gguf");
  struct Case {
    const char* name;
    std::optional<std::string> devices;
    std::string before;  // shell lines run before the worker starts
    std::string model;
    const char* message;
  };
  const char* wrong = "The local text runtime did not use the requested processor.";
  const char* exited = "Local text worker exited during model loading.";
  const Case cases[] = {
      {"no device named", "", "", model, wrong},
      {"a device that does not exist", "7", "", model, wrong},
      {"a Vulkan driver that cannot load", "0", "export VK_ICD_FILENAMES=/nonexistent/icd.json\n", model, wrong},
      {"a truncated model", "0", "", model.substr(0, model.size() / 2), exited},
      {"a damaged model", "0", "", "GGUF but nothing else", exited},
  };
  for (const auto& c : cases) {
    wrap(vulkan, LLAMA_SERVER_VULKAN_PATH, c.before);
    quorin::testing::write_text(models / "model.gguf", c.model);
    auto result = run("a", true, vulkan, {}, c.devices);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message, c.message) << c.name << "\n" << output;
    EXPECT_EQ(result.error().code, quorin::api::ErrorCode::provider_unavailable) << c.name;
    if (c.message == wrong) {
      EXPECT_EQ(offloaded(output), 0) << c.name << "\n" << output;
    }
  }
}

}  // namespace
