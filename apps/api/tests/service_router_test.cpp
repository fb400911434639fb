#include <gtest/gtest.h>

#include <thread>

#include "config_support.h"
#include "jobs_support.h"
#include "limits/request_limits.h"
#include "security_headers/security_headers.h"
#include "service/service_router.h"
#include "test_support.h"

namespace quorin::api {
namespace {

using testing::ScopedConfig;
using testing::Variables;

const std::pair<const char*, const char*> kSecurityHeaders[] = {
    {"cache-control", "no-store"},
    {"x-content-type-options", "nosniff"},
    {"content-security-policy",
     "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src "
     "'self'; media-src 'self' blob:; connect-src 'self' blob:; object-src 'none'; base-uri 'none'; form-action "
     "'self'; frame-src 'self'; frame-ancestors 'self'"},
    {"x-frame-options", "SAMEORIGIN"},
    {"referrer-policy", "no-referrer"},
    {"permissions-policy", "microphone=(self), camera=(), geolocation=()"},
};

void expect_security_headers(const Response& r) {
  for (auto [name, value] : kSecurityHeaders) {
    EXPECT_EQ(r.headers.count(name), 1u) << name;
    EXPECT_EQ(r.header(name), value) << name;
  }
}

Response call(const Router& router, http::verb method, std::string target, std::string body = {}) {
  return router.handle(Request(method, std::move(target), std::move(body)));
}

class ServiceRouterTest : public ::testing::Test {
 protected:
  quorin::testing::TempDir dir;
  const Variables folders{{"QUORIN_DATA_DIR", (dir.path() / "Data").string()},
                          {"QUORIN_STATE_DIR", (dir.path() / "State").string()}};
  ScopedConfig config{folders};
  Router router = build_router(kDesktopStaticDir);
};

TEST_F(ServiceRouterTest, HealthAnswersExactly) {
  auto r = call(router, http::verb::get, "/api/v1/health");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, R"({"service":"varnex-quorin-api","status":"ok","version":"0.1.0"})");
  EXPECT_EQ(r.header("content-type"), "application/json");
  expect_security_headers(r);
}

TEST_F(ServiceRouterTest, FrameworkAndFallbackAnswers) {
  struct Case {
    http::verb method;
    const char* target;
    unsigned status;
    const char* allow;
  } cases[] = {
      {http::verb::post, "/api/v1/health", 405, "GET,HEAD"},      {http::verb::get, "/api/v1/history", 405, "DELETE"},
      {http::verb::get, "/api/v1/nothing-here", 404, nullptr},    {http::verb::head, "/index.html", 404, nullptr},
      {http::verb::put, "/api/v1/nothing-here", 405, "GET,HEAD"}, {http::verb::get, "/api/v1/health/", 404, nullptr},
  };
  for (const auto& c : cases) {
    auto r = call(router, c.method, c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_TRUE(r.body.empty()) << c.target;
    if (c.allow) {
      EXPECT_EQ(r.header("allow"), c.allow) << c.target;
    }
    expect_security_headers(r);
  }
}

TEST_F(ServiceRouterTest, HeadOfHealthHasNoBody) {
  auto r = call(router, http::verb::head, "/api/v1/health");
  EXPECT_EQ(r.status, 200u);
  EXPECT_TRUE(r.body.empty());
}

TEST_F(ServiceRouterTest, HistoryDeletionIsRouted) {
  auto r = call(router, http::verb::delete_, "/api/v1/history");
  EXPECT_NE(r.status, 404u);
  EXPECT_NE(r.status, 405u);
  expect_security_headers(r);
}

TEST_F(ServiceRouterTest, ProvidersWithoutKeys) {
  auto r = call(router, http::verb::get, "/api/v1/providers");
  ASSERT_EQ(r.status, 200u);
  EXPECT_EQ(
      r.body,
      R"({"providers":[)"
      R"({"available":false,"configured":false,"execution_location":"cloud","id":"openai","models":["gpt-transcribe","gpt-4o-transcribe","gpt-4o-mini-transcribe","whisper-1"],"name":"OpenAI","runtime":null,"status":"not_configured"},)"
      R"({"available":false,"configured":false,"execution_location":"cloud","id":"gemini","models":["gemini-3.8-flash"],"name":"Gemini","runtime":null,"status":"not_configured"},)"
      R"({"available":false,"configured":false,"execution_location":"cloud","id":"grok","models":["grok-voice-transcribe-2.0"],"name":"Grok","runtime":null,"status":"not_configured"},)"
      R"({"available":false,"configured":false,"execution_location":"self_hosted_server","id":"local","models":[],"name":"Local model","runtime":{"state":"idle"},"status":"not_configured"}]})");
}

TEST_F(ServiceRouterTest, KeyedProviderIsUnverifiedAndLocalModelsComeFromTheEnvironment) {
  auto keyed = folders;
  keyed.insert(
      {{"OPENAI_API_KEY", "  sk-test  "}, {"GEMINI_API_KEY", " \t "}, {"QUORIN_LOCAL_STT_URL", "http://127.0.0.1:9"}});
  ScopedConfig with_keys(keyed);
  auto list = nlohmann::json::parse(call(router, http::verb::get, "/api/v1/providers").body)["providers"];
  EXPECT_EQ(list[0]["status"], "unverified");
  EXPECT_EQ(list[1]["status"], "not_configured");
  // Exactly the models a self-hosted engine accepts: the managed engine's third model would leave
  // it unconfigured, so it is not offered.
  for (auto [model, expected] : {std::pair{"ivrit-turbo", 1},
                                 {"whisper-tiny", 1},
                                 {"whisper-large-v3-turbo", 0},
                                 {"Whisper-Tiny", 0},
                                 {"whisper-tiny ", 0}}) {
    auto with_model = keyed;
    with_model["QUORIN_LOCAL_STT_MODEL"] = model;
    ScopedConfig m(with_model);
    auto local = nlohmann::json::parse(call(router, http::verb::get, "/api/v1/providers").body)["providers"][3];
    EXPECT_EQ(local["models"].size(), static_cast<std::size_t>(expected)) << model;
    EXPECT_TRUE(local["runtime"].is_null());
  }
}

// The custom model list and the job clean-up keep working while the mode store cannot open, and
// the list's file is read (and a damaged one set aside) once, not by every request.
TEST_F(ServiceRouterTest, TheCustomModelsAndJobCleanUpNeedNoModeStore) {
  const auto state_dir = dir.path() / "State";
  const auto file = state_dir / "text-models.json";
  std::filesystem::create_directories(state_dir);
  quorin::testing::write_text(file, "{");
  quorin::testing::write_text(state_dir / "modes", "a file where the modes folder belongs");
  auto job = testing::make_job(JobStatus::succeeded({testing::make_transcript("hello world"), CleanupResult::off()}));
  testing::write_job_file(dir.path() / "Data" / "jobs", job);
  auto send = [&](http::verb method, std::string target, std::string body = {}) {
    const bool has_body = !body.empty();
    Request req(method, std::move(target), std::move(body));
    if (has_body) req.headers.set(http::field::content_type, "application/json");
    return router.handle(std::move(req));
  };
  auto damaged = [&] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(state_dir))
      n += e.path().filename().string().starts_with("text-models.json.damaged-");
    return n;
  };
  ASSERT_NE(send(http::verb::get, "/api/v1/modes").status, 200u);  // the mode store does not open

  auto listed = send(http::verb::get, "/api/v1/modes/custom-models");
  EXPECT_EQ(listed.status, 200u) << listed.body;
  EXPECT_EQ(listed.body, R"({"api_version":"1","data":[]})");
  EXPECT_EQ(damaged(), 1);
  const std::string list =
      R"([{"provider":"openrouter","model":"acme/model-1","fast":"off","balanced":"high","only_hosts":[],"ignore_hosts":[]}])";
  auto saved = send(http::verb::put, "/api/v1/modes/custom-models", R"({"api_version":"1","data":)" + list + "}");
  ASSERT_EQ(saved.status, 200u) << saved.body;
  for (const char* target : {"/api/v1/cleanup/providers", "/api/v1/modes/custom-models"})
    EXPECT_NE(send(http::verb::get, target).body.find("acme/model-1"), std::string::npos) << target;
  EXPECT_EQ(damaged(), 1);
  EXPECT_EQ(quorin::testing::read_text(file), R"({"api_version":"1","data":)" + list + "}");

  const std::string path = "/api/v1/jobs/" + job.id.str();
  auto processed = send(http::verb::get, path + "/processed");
  EXPECT_EQ(processed.body, R"({"api_version":"1","data":{"text":"hello world"}})");
  auto cleanup = send(http::verb::post, path + "/cleanup",
                      R"({"api_version":"1","data":{"provider":"openrouter","model":"acme/model-1"}})");
  EXPECT_EQ(cleanup.status, 202u) << cleanup.body;
  // Without a key the clean-up fails; its worker is waited for, so nothing writes after the test.
  EXPECT_TRUE(quorin::testing::eventually([&] {
    auto stored = nlohmann::json::parse(send(http::verb::get, path).body, nullptr, false);
    return stored.is_discarded() || stored["data"]["status"]["result"]["cleanup"]["state"] != "pending";
  }));
}

TEST_F(ServiceRouterTest, SecurityHeadersReplaceWhatAHandlerSet) {
  Router inner;
  inner.get("/x", [](Request& req) {
    Response r(200, "ok");
    r.headers.insert("cache-control", "public");
    r.headers.insert("cache-control", "max-age=9");
    EXPECT_EQ(req.headers.begin(), req.headers.end());  // the layer adds nothing to the request
    return r;
  });
  inner.layer(add_security_headers_layer());
  auto r = call(inner, http::verb::get, "/x");
  expect_security_headers(r);
  EXPECT_EQ(r.body, "ok");
}

TEST(ServiceRouterConfigTest, BadUploadSettingAnswersEveryRequestWithoutLayers) {
  for (const char* value : {"0", "-1", "1.5", "18446744073709551616"}) {
    ScopedConfig bad(Variables{{"QUORIN_MAX_UPLOAD_BYTES", value}});
    auto router = build_router(kDesktopStaticDir);
    for (auto target : {"/api/v1/health", "/anything"}) {
      auto r = call(router, http::verb::get, target);
      EXPECT_EQ(r.status, 400u) << value;
      EXPECT_EQ(
          r.body,
          R"({"api_version":"1","error":{"code":"invalid_request","message":"Invalid QUORIN_MAX_UPLOAD_BYTES configuration.","retryable":false}})");
      EXPECT_EQ(r.headers.count("retry-after"), 0u);
      EXPECT_EQ(r.headers.count("cache-control"), 0u);
    }
  }
  ScopedConfig not_utf8(Variables{{"QUORIN_MAX_UPLOAD_BYTES", "\xff"}});
  EXPECT_EQ(call(build_router(kDesktopStaticDir), http::verb::get, "/api/v1/health").status, 200u);
}

TEST(ServiceRouterConfigTest, BadLimitAnswersItsOwnSentence) {
  ScopedConfig bad(Variables{{"QUORIN_WORK_CONCURRENCY", "0"}});
  auto r = call(build_router(kDesktopStaticDir), http::verb::get, "/api/v1/health");
  EXPECT_EQ(r.status, 400u);
  EXPECT_NE(r.body.find("QUORIN_WORK_CONCURRENCY must be a positive integer."), std::string::npos);
}

TEST(LanguagePresetsRouteTest, EnvelopeOfTheCatalog) {
  auto r = call(build_router(kDesktopStaticDir), http::verb::get, "/api/v1/language-presets");
  ASSERT_EQ(r.status, 200u);
  auto doc = nlohmann::json::parse(r.body);
  EXPECT_EQ(doc["api_version"], "1");
  EXPECT_EQ(doc["data"]["presets"].size(), 3u);
  EXPECT_EQ(doc["data"]["presets"][1]["label"], "עברית · Hebrew");
  // The six cloud models, then one entry per local model of the catalog, in catalog order.
  ASSERT_EQ(doc["data"]["models"].size(), 43u);
  EXPECT_EQ(doc["data"]["models"][6]["selection"]["model"], "whisper-base-q5-1");
  EXPECT_EQ(doc["data"]["models"][40]["selection"]["model"], "ivrit-turbo");
  EXPECT_EQ(doc["data"]["models"][40]["language_control"],
            "Hebrew fine-tune. English and mixed speech are not enabled.");
  EXPECT_EQ(doc["data"]["models"][40]["input_languages"], nlohmann::json::array({"he"}));
  EXPECT_TRUE(r.body.starts_with(
      R"({"api_version":"1","data":{"presets":[{"id":"en","label":"English","input_language":"en","output_language":{"mode":"preserve"},"task":"transcribe","language_hints":["en"],"description":"Transcribe accented English in English. Keep names and spelling as spoken."},)"));
  EXPECT_NE(
      r.body.find(
          R"({"selection":{"provider":"grok","model":"grok-voice-transcribe-2.0"},"input_languages":["en"],"translation_targets":[],"execution_location":"cloud","language_control":)"),
      std::string::npos);
}

}  // namespace
}  // namespace quorin::api
