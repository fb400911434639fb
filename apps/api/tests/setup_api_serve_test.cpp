// The setup area end to end through the api-serve program: settings with their checks, key
// checks against the cloud fake, a model downloaded from the hosting fake, verified, selected and
// reported installed, and a damaged execution choice set aside.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud_fake.h"
#include "engine_support.h"
#include "hosting_fake.h"
#include "http_client.h"

namespace quorin::api {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using quorin::testing::ChildProgram;
using quorin::testing::http_call;

class SetupApiServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hosting.put("/tiny.bin", weights);
    cloud.accept_keys({"good-key"});
    testing::write_file(
        dir.path() / "catalog.json",
        quorin::fakes::one_model_catalog("whisper-tiny", "ggml-tiny.bin", weights, hosting.url("/tiny.bin")));
    fs::create_directories(dir.path() / "State");
    testing::write_file(dir.path() / "State" / "execution.json", "gpu");

    auto origin = cloud.origin();
    serve = std::make_unique<ChildProgram>(
        QUORIN_BINARY_DIR "/tools/api-serve/api-serve",
        std::vector<std::string>{"--port", "0", "--model-catalog", (dir.path() / "catalog.json").string()},
        std::vector<std::pair<std::string, std::string>>{{"QUORIN_SERVE_TOKEN", "t0k"},
                                                         {"QUORIN_DATA_DIR", (dir.path() / "Data").string()},
                                                         {"QUORIN_STATE_DIR", (dir.path() / "State").string()},
                                                         {"QUORIN_MODELS_DIR", (dir.path() / "Models").string()},
                                                         {"OPENAI_API_KEY", "good-key"},
                                                         {"GEMINI_API_KEY", "good-key"},
                                                         {"XAI_API_KEY", "refused-key"},
                                                         {"OPENROUTER_API_KEY", "good-key"},
                                                         {"QUORIN_OPENAI_BASE_URL", origin},
                                                         {"QUORIN_GEMINI_BASE_URL", origin},
                                                         {"QUORIN_XAI_BASE_URL", origin},
                                                         {"QUORIN_OPENROUTER_BASE_URL", origin}});
    auto line = serve->read_line();
    ASSERT_TRUE(line.starts_with("listening on 127.0.0.1:")) << line;
    port = static_cast<unsigned short>(std::stoi(line.substr(line.rfind(':') + 1)));
  }

  quorin::testing::HttpReply call(http::verb m, const std::string& target, const std::string& body = {}) {
    return http_call(port, m, target, {{"x-serve-token", "t0k"}, {"content-type", "application/json"}}, body);
  }
  nlohmann::json data(const quorin::testing::HttpReply& r) { return nlohmann::json::parse(r.body)["data"]; }
  nlohmann::json report() { return data(call(http::verb::get, "/api/v1/setup")); }

  static std::string settings(const std::string& provider, const std::string& model, const std::string& input) {
    return R"({"api_version":"1","data":{"ui_language":"en","transcription":{"selection":{"provider":")" + provider +
           R"(","model":")" + model + R"("},"input_language":")" + input +
           R"(","output_language":{"mode":"preserve"},"vocabulary":{"hints":[],"corrections":[],"snippets":[]},"cleanup":{"mode":"off"}}}})";
  }

  std::string weights = "tiny test weights";
  quorin::testing::TempDir dir;
  quorin::fakes::HostingFake hosting;
  quorin::fakes::CloudFake cloud;
  std::unique_ptr<ChildProgram> serve;
  unsigned short port{0};
};

TEST_F(SetupApiServeTest, SetupFromFirstStartToAnInstalledSelectedModel) {
  // The damaged execution choice neither blocks the routes nor stays in place.
  auto doc = report();
  EXPECT_EQ(doc["runtime"]["execution"]["requested"], "automatic");
  EXPECT_TRUE(doc["first_run"]);
  EXPECT_FALSE(fs::exists(dir.path() / "State" / "execution.json"));
  bool aside = false;
  for (const auto& e : fs::directory_iterator(dir.path() / "State"))
    aside = aside || e.path().filename().string().starts_with("execution.json.damaged-");
  EXPECT_TRUE(aside);

  // Settings and their validation.
  EXPECT_EQ(data(call(http::verb::get, "/api/v1/settings"))["transcription"]["selection"]["model"],
            "whisper-large-v3-turbo");
  struct Case {
    std::string body;
    unsigned status;
  };
  for (const auto& [body, status] : std::vector<Case>{{settings("local", "ivrit-turbo", "en"), 422},
                                                      {settings("local", "no-such-model", "he"), 422},
                                                      {settings("grok", "grok-voice-transcribe-2.0", "he"), 422},
                                                      {"{}", 400},
                                                      {settings("openai", "gpt-4o-transcribe", "mixed"), 200}}) {
    EXPECT_EQ(call(http::verb::put, "/api/v1/settings", body).status, status) << body;
  }
  EXPECT_FALSE(report()["first_run"]);

  // One key check per answer class.
  quorin::fakes::Scripted limited;
  limited.status = 429;
  cloud.script(quorin::fakes::Endpoint::key_check, {});  // openai: served normally
  auto check = [&](const std::string& provider) {
    auto r = call(http::verb::post, "/api/v1/setup/cloud/" + provider + "/test");
    EXPECT_EQ(r.status, 200u) << r.body;
    auto doc = data(r);
    for (auto& c : doc["cloud"])
      if (c["provider"] == provider) return c["check"]["outcome"].get<std::string>();
    return std::string();
  };
  EXPECT_EQ(check("openai"), "accepted");
  EXPECT_EQ(check("grok"), "rejected");
  // A key the check accepted counts as proven; a rejected one does not.
  auto status = [&](std::size_t at) {
    return nlohmann::json::parse(call(http::verb::get, "/api/v1/providers").body)["providers"][at]["status"];
  };
  EXPECT_EQ(status(0), "available");
  EXPECT_EQ(status(2), "unverified");
  cloud.script(quorin::fakes::Endpoint::key_check, limited);
  EXPECT_EQ(check("gemini"), "unreachable");
  quorin::fakes::Scripted hang;
  hang.hang = true;
  cloud.script(quorin::fakes::Endpoint::key_check, hang);
  EXPECT_EQ(check("openrouter"), "unreachable");

  // A model downloaded, verified, selected and reported installed.
  auto r = call(http::verb::post, "/api/v1/setup/models/whisper-tiny/download");
  ASSERT_EQ(r.status, 200u) << r.body;
  nlohmann::json model;
  ASSERT_TRUE(testing::eventually([&] {
    model = report()["models"][0];
    return model["weights"]["state"] == "installed";
  })) << model.dump();
  EXPECT_EQ(model["weights"]["origin"], "download");
  EXPECT_EQ(model["weights"]["sha256"], sha256_hex(weights));
  ASSERT_EQ(call(http::verb::put, "/api/v1/settings", settings("local", "whisper-tiny", "mixed")).status, 200u);
  model = report()["models"][0];
  EXPECT_TRUE(model["selected"]);
  EXPECT_EQ(model["weights"]["state"], "installed");
}

}  // namespace
}  // namespace quorin::api
