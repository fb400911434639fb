#pragma once
// The api-serve program with the managed speech engine: the stand-in worker in the packaged
// runtime folder, one catalog model served by a hosting fake, and the program started (and
// started again over the same folders, as the next run would) on demand.
#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "api_serve_support.h"
#include "engine_support.h"
#include "hosting_fake.h"
#include "local_support.h"

namespace quorin::api::testing {

inline constexpr const char* kManagedText = "Recognised by the managed worker.";

class EngineServeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stand-in's "weights" are its script.
    weights = nlohmann::json{{"text", kManagedText},
                             {"starts_file", (dir.path() / "starts").string()},
                             {"requests_file", (dir.path() / "requests").string()}}
                  .dump();
    hosting.put("/tiny.bin", weights);
    write_file(dir.path() / "catalog.json",
               quorin::fakes::one_model_catalog("whisper-tiny", "ggml-tiny.bin", weights, hosting.url("/tiny.bin")));
    start_serve();
  }

  // Starts the program over the test's folders; a program still running is stopped first.
  void start_serve() {
    serve.reset();
    serve =
        std::make_unique<ApiServe>(ApiServe::Env{{"QUORIN_DATA_DIR", (dir.path() / "Data").string()},
                                                 {"QUORIN_STATE_DIR", (dir.path() / "State").string()},
                                                 {"QUORIN_MODELS_DIR", (dir.path() / "Models").string()},
                                                 {"QUORIN_RUNTIME_DIR", STAND_IN_RUNTIME_DIR},
                                                 {"QUORIN_LOCAL_STT_FFMPEG", "/usr/bin/ffmpeg"},
                                                 {"QUORIN_DESKTOP_IN_PROCESS", "1"}},
                                   std::vector<std::string>{"--model-catalog", (dir.path() / "catalog.json").string()});
    ASSERT_NE(serve->port(), 0);
  }

  json::Value worker_state() { return serve->data(http::verb::get, "/api/v1/setup")["runtime"]["worker"]; }
  json::Value local_provider() {
    auto reply = serve->call(http::verb::get, "/api/v1/providers");
    return json::parse_strict(reply.body).value()["providers"][3];
  }
  // Downloads the model, selects it in the settings and waits until its worker is ready.
  void start_engine() {
    ASSERT_EQ(serve->call(http::verb::post, "/api/v1/setup/models/whisper-tiny/download").status, 200u);
    ASSERT_TRUE(eventually(
        [&] { return serve->data(http::verb::get, "/api/v1/setup")["models"][0]["weights"]["state"] == "installed"; }));
    auto settings =
        R"({"api_version":"1","data":{"ui_language":"en","transcription":{"selection":{"provider":"local","model":"whisper-tiny"},"input_language":"en","output_language":{"mode":"preserve"},"vocabulary":{"hints":[],"corrections":[],"snippets":[]},"cleanup":{"mode":"off"}}}})";
    ASSERT_EQ(serve->call(http::verb::put, "/api/v1/settings", settings).status, 200u);
    ASSERT_TRUE(eventually([&] { return worker_state()["state"] == "ready"; })) << worker_state().dump();
  }
  // The process ids of the worker's starts, in order.
  std::vector<pid_t> starts() {
    std::vector<pid_t> pids;
    std::ifstream in(dir.path() / "starts");
    std::string word;
    pid_t pid;
    while (in >> word >> pid) pids.push_back(pid);
    return pids;
  }

  quorin::testing::TempDir dir;
  quorin::fakes::HostingFake hosting;
  std::string weights;
  std::unique_ptr<ApiServe> serve;
};

}  // namespace quorin::api::testing
