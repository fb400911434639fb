#include <gtest/gtest.h>

#include "cloud_fake.h"
#include "setup/cloud_check.h"
#include "setup/evidence.h"
#include "setup_support.h"

namespace quorin::api {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::ScopedConfig;
using testing::SetupFixture;
using testing::write_file;
using verb = http::verb;

using quorin::testing::read_text;

std::string error_message(const Response& r) { return nlohmann::json::parse(r.body)["error"]["message"]; }

class SetupRoutesTest : public ::testing::Test, public SetupFixture {
 protected:
  void SetUp() override { open_context(); }

  nlohmann::json weights(const std::string& id) { return model_entry(id)["weights"]; }
  bool installed(const std::string& id) { return weights(id)["state"] == "installed"; }
};

TEST_F(SetupRoutesTest, SettingsBodiesThatAreNotVersionOneDocumentsAreOneError) {
  auto good = settings_body("whisper-tiny");
  struct Case {
    std::string body;
    std::string content_type;
  };
  for (const auto& [body, type] : std::vector<Case>{
           {R"({"api_version":"2")" + good.substr(17), "application/json"},
           {"", "application/json"},
           {good, ""},
           {good, "text/plain"},
           {good + std::string(65'537 - good.size(), ' '), "application/json"},
           {good + "x", "application/json"},
           {R"({"api_version":"1","data":{"ui_language":"en"}})", "application/json"},
       }) {
    auto r = send(verb::put, "/api/v1/settings", body, type);
    EXPECT_EQ(r.status, 400u) << body.substr(0, 40) << " " << type;
    EXPECT_EQ(error_message(r), "Expected a version-one settings document.");
  }
  EXPECT_FALSE(fs::exists(state_dir() / "settings.json"));
  // A body that fills the limit exactly is read.
  auto r = send(verb::put, "/api/v1/settings", good + std::string(65'536 - good.size(), ' '), "application/vnd.x+json");
  EXPECT_EQ(r.status, 200u) << r.body;
}

TEST_F(SetupRoutesTest, SettingsAreReadAndReplacedThroughTheRoutes) {
  auto r = send(verb::get, "/api/v1/settings");
  ASSERT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, envelope_json(settings_json(default_settings())));

  struct Case {
    std::string model, input, provider;
    unsigned status;
    std::string message;
  };
  for (const auto& c : std::vector<Case>{
           {"not-a-model", "he", "local", 422, "The selected model has no registered language capabilities."},
           {"whisper-base-en", "he", "local", 422,
            "The selected model does not support this input language. ivrit-turbo supports Hebrew only."},
           {"ivrit-turbo", "en", "local", 422,
            "The selected model does not support this input language. ivrit-turbo supports Hebrew only."},
           {"grok-voice-transcribe-2.0", "he", "grok", 422,
            "The selected model does not support this input language. ivrit-turbo supports Hebrew only."},
           {"whisper-small", "mixed", "local", 200, ""},
           {"ivrit-turbo", "he", "local", 200, ""},
       }) {
    r = send(verb::put, "/api/v1/settings", settings_body(c.model, c.input, c.provider));
    EXPECT_EQ(r.status, c.status) << c.model << " " << r.body;
    if (!c.message.empty()) {
      EXPECT_EQ(error_message(r), c.message);
    }
  }
  EXPECT_EQ(engine->selected_model(), "ivrit-turbo");
  EXPECT_EQ(send(verb::get, "/api/v1/settings").body, envelope_json(settings_json(context->current())));
  EXPECT_EQ(read_text(state_dir() / "settings.json"), envelope_json(settings_json(context->current())));

  // Dictionary entries never reach the settings document.
  auto with_words = settings_body("ivrit-turbo");
  with_words.replace(with_words.find(R"("hints":[])"), 10, R"("hints":["Quorin"])");
  r = send(verb::put, "/api/v1/settings", with_words);
  ASSERT_EQ(r.status, 200u);
  EXPECT_NE(r.body.find(R"("hints":[])"), std::string::npos);

  // During a recording every change is refused.
  engine->recording_started();
  r = send(verb::put, "/api/v1/settings", settings_body("ivrit-turbo", "he", "local", "he"));
  EXPECT_EQ(r.status, 400u);
  EXPECT_EQ(error_message(r), "Finish recording before changing, importing or deleting models.");
  engine->recording_ended();
}

TEST_F(SetupRoutesTest, ExecutionPreferenceIsStoredAndReported) {
  for (std::string body : {R"({"api_version":"1","data":"vulkan"})", R"({"api_version":"1","data":"GPU"})",
                           R"({"api_version":"2","data":"cpu"})", R"({"api_version":"1"})", ""}) {
    auto r = send(verb::put, "/api/v1/setup/execution", body);
    EXPECT_EQ(r.status, 400u) << body;
    EXPECT_EQ(error_message(r), "Choose automatic, cpu or gpu execution.");
  }
  auto r = send(verb::put, "/api/v1/setup/execution", R"({"api_version":"1","data":"cpu"})");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(read_text(state_dir() / "execution.json"), R"("cpu")");
  EXPECT_EQ(nlohmann::json::parse(r.body)["data"]["runtime"]["execution"]["requested"], "cpu");

  auto share = engine->model_change_read_guard();
  r = send(verb::put, "/api/v1/setup/execution", R"({"api_version":"1","data":"gpu"})");
  EXPECT_EQ(r.status, 409u);
  EXPECT_EQ(r.header("retry-after"), "30");
  EXPECT_EQ(read_text(state_dir() / "execution.json"), R"("cpu")");
}

TEST_F(SetupRoutesTest, ModelActionPathsAreCheckedBeforeAnythingElse) {
  struct Case {
    std::string path;
    std::string message;
  };
  for (const auto& [path, message] : std::vector<Case>{
           {"/api/v1/setup/models/" + std::string(65, 'a') + "/download", "Unknown local model."},
           {"/api/v1/setup/models/WHISPER-TINY/download", "Unknown local model."},
           {"/api/v1/setup/models/whisper_tiny/download", "Unknown local model."},
           {"/api/v1/setup/models/whisper-tiny/Download", "Unknown model action."},
           {"/api/v1/setup/models/not-a-model/x", "Unknown model action."},
           {"/api/v1/setup/models/not-a-model/verify", "Unknown local model."},
           {"/api/v1/setup/runtime/restart", "Unknown runtime action."},
       }) {
    auto r = send(verb::post, path);
    EXPECT_EQ(r.status, 400u) << path;
    EXPECT_EQ(error_message(r), message) << path;
  }
}

TEST_F(SetupRoutesTest, DownloadVerifySelectAndDeleteAModel) {
  // Cancel of a model that is not downloading changes nothing.
  ASSERT_EQ(send(verb::post, "/api/v1/setup/models/whisper-tiny/cancel").status, 200u);
  EXPECT_EQ(weights("whisper-tiny"), nlohmann::json::parse(R"({"state":"not_installed","resumable_bytes":null})"));

  // Verify without a file is a failed state, not an error.
  write_file(models_dir() / "whisper-tiny.bin.part", std::string(3, 'x'));
  auto r = send(verb::post, "/api/v1/setup/models/whisper-tiny/verify");
  ASSERT_EQ(r.status, 200u);
  EXPECT_EQ(weights("whisper-tiny"),
            nlohmann::json::parse(R"({"state":"failed","error":"weights_file_missing","resumable_bytes":3})"));
  fs::remove(models_dir() / "whisper-tiny.bin.part");

  r = send(verb::post, "/api/v1/setup/models/whisper-tiny/download");
  ASSERT_EQ(r.status, 200u) << r.body;
  ASSERT_TRUE(eventually([&] { return installed("whisper-tiny"); }));
  auto w = weights("whisper-tiny");
  EXPECT_EQ(w["origin"], "download");
  EXPECT_EQ(w["bytes"], contents["whisper-tiny"].size());
  ASSERT_EQ(send(verb::put, "/api/v1/settings", settings_body("whisper-tiny")).status, 200u);
  auto entry = model_entry("whisper-tiny");
  EXPECT_TRUE(entry["selected"]);
  EXPECT_FALSE(entry["loaded"]);

  // A second download of an installed model starts nothing.
  auto requests = hosting.requests().size();
  ASSERT_EQ(send(verb::post, "/api/v1/setup/models/whisper-tiny/download").status, 200u);
  EXPECT_EQ(hosting.requests().size(), requests);

  // Deleting during a recording is refused; afterwards the files and the registry entry go.
  engine->recording_started();
  r = send(verb::post, "/api/v1/setup/models/whisper-tiny/delete");
  EXPECT_EQ(r.status, 400u);
  engine->recording_ended();
  write_file(models_dir() / "whisper-tiny.bin.part", "x");
  r = send(verb::post, "/api/v1/setup/models/whisper-tiny/delete");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(weights("whisper-tiny"), nlohmann::json::parse(R"({"state":"not_installed","resumable_bytes":null})"));
  EXPECT_FALSE(fs::exists(models_dir() / "whisper-tiny.bin"));
  EXPECT_FALSE(fs::exists(models_dir() / "whisper-tiny.bin.part"));
  EXPECT_EQ(read_text(state_dir() / "models.json"), R"({"version":1,"models":{}})");
  EXPECT_TRUE(model_entry("whisper-tiny")["selected"]);
}

TEST_F(SetupRoutesTest, AFileAlreadyInPlaceIsVerifiedAsAnImport) {
  write_file(models_dir() / "ivrit-turbo.bin", contents["ivrit-turbo"]);
  ASSERT_EQ(send(verb::post, "/api/v1/setup/models/ivrit-turbo/download").status, 200u);
  ASSERT_TRUE(eventually([&] { return installed("ivrit-turbo"); }));
  EXPECT_EQ(weights("ivrit-turbo")["origin"], "import");
  // A file with other content fails verification and is removed.
  write_file(models_dir() / "whisper-base-en.bin", "other bytes!");
  ASSERT_EQ(send(verb::post, "/api/v1/setup/models/whisper-base-en/verify").status, 200u);
  ASSERT_TRUE(eventually([&] { return weights("whisper-base-en")["state"] == "failed"; }));
  EXPECT_FALSE(fs::exists(models_dir() / "whisper-base-en.bin"));
}

TEST_F(SetupRoutesTest, DownloadsBlockVerificationAndDeletion) {
  quorin::fakes::HostingScript stall;
  stall.stall_after = 2;
  stall.stall = std::chrono::milliseconds(3000);
  hosting.script_next("/whisper-base-en.bin", stall);
  ASSERT_EQ(send(verb::post, "/api/v1/setup/models/whisper-base-en/download").status, 200u);
  EXPECT_EQ(weights("whisper-base-en")["state"], "downloading");
  // Cancelled once the stalled transfer holds its first bytes, so that they can be resumed.
  ASSERT_TRUE(eventually([&] { return weights("whisper-base-en")["downloaded_bytes"] == 2; }));
  for (std::string path : {"/api/v1/setup/models/whisper-tiny/verify", "/api/v1/setup/models/whisper-tiny/delete"}) {
    auto r = send(verb::post, path);
    EXPECT_EQ(r.status, 409u) << path;
    EXPECT_EQ(error_message(r), kModelChangeBusyMessage);
  }
  ASSERT_EQ(send(verb::post, "/api/v1/setup/models/whisper-base-en/cancel").status, 200u);
  ASSERT_TRUE(eventually([&] { return weights("whisper-base-en")["state"] == "failed"; }));
  EXPECT_EQ(weights("whisper-base-en")["error"], "download_canceled");
  EXPECT_EQ(weights("whisper-base-en")["resumable_bytes"], 2);
}

TEST_F(SetupRoutesTest, RuntimeStopAndRetryFollowTheSavedSelection) {
  ASSERT_EQ(send(verb::put, "/api/v1/settings", settings_body("ivrit-turbo")).status, 200u);
  ASSERT_EQ(engine->selected_model(), "ivrit-turbo");
  ASSERT_EQ(send(verb::post, "/api/v1/setup/runtime/stop").status, 200u);
  EXPECT_EQ(engine->selected_model(), std::nullopt);
  ASSERT_EQ(send(verb::post, "/api/v1/setup/runtime/stop").status, 200u);
  ASSERT_EQ(send(verb::post, "/api/v1/setup/runtime/retry").status, 200u);
  EXPECT_EQ(engine->selected_model(), "ivrit-turbo");

  ASSERT_EQ(send(verb::put, "/api/v1/settings", settings_body("whisper-1", "he", "openai")).status, 200u);
  ASSERT_EQ(send(verb::post, "/api/v1/setup/runtime/retry").status, 200u);
  EXPECT_EQ(engine->selected_model(), std::nullopt);

  engine->recording_started();
  for (std::string action : {"stop", "retry"})
    EXPECT_EQ(send(verb::post, "/api/v1/setup/runtime/" + action).status, 400u) << action;
  engine->recording_ended();
}

TEST_F(SetupRoutesTest, ReportShowsTheWholeSetupInItsFixedOrder) {
  auto doc = report();
  std::vector<std::string> keys;
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  auto body = send(verb::get, "/api/v1/setup").body;
  EXPECT_TRUE(body.starts_with(R"({"api_version":"1","data":{"mode":"desktop","first_run":true,"settings":)")) << body;
  EXPECT_NE(body.find(R"("runtime":{"hardware":{"architecture":)"), std::string::npos);
  EXPECT_NE(body.find(R"("parakeet_cpu_supported":false},"execution":{"requested":"automatic","cpu_available":)"),
            std::string::npos);

  const auto& runtime = doc["runtime"];
  EXPECT_GE(runtime["hardware"]["cpu_threads"].get<int>(), 1);
  EXPECT_TRUE(runtime["packaged"]);
  EXPECT_FALSE(runtime["external_server"]);
  EXPECT_TRUE(runtime["models_dir"].is_null());
  EXPECT_TRUE(runtime["worker_executable_present"]);
  EXPECT_EQ(runtime["worker"], nlohmann::json::parse(R"({"state":"idle"})"));

  ASSERT_EQ(doc["models"].size(), models.size());
  auto tiny = doc["models"][0];
  EXPECT_EQ(tiny["id"], "whisper-tiny");
  EXPECT_TRUE(tiny["smoke_tests"].is_null());
  EXPECT_EQ(tiny["metadata"]["id"], "whisper-tiny");
  EXPECT_EQ(tiny["metadata"]["family"], "tiny");
  EXPECT_TRUE(tiny["compatibility_issue"].is_null());
  EXPECT_EQ(tiny["input_languages"], nlohmann::json::parse(R"(["en","he","mixed"])"));
  EXPECT_EQ(doc["models"][3]["compatibility_issue"], kParakeetIssue);
  EXPECT_TRUE(doc["models"][3]["metadata"].contains("attribution"));
  EXPECT_FALSE(tiny["metadata"].contains("attribution"));

  ASSERT_EQ(doc["cloud"].size(), 4u);
  EXPECT_EQ(
      doc["cloud"][0],
      nlohmann::json::parse(
          R"({"provider":"openai","models":["gpt-transcribe","gpt-4o-transcribe","gpt-4o-mini-transcribe","whisper-1"],"credential":"absent","check":null,"verified":false,"selected":false})"));
  EXPECT_EQ(doc["cloud"][3]["models"], nlohmann::json::array());

  // Self-hosted: the models folder is shown and the external server follows the engine's URL.
  open_context(true, true);
  doc = report();
  EXPECT_EQ(doc["mode"], "self_hosted");
  EXPECT_FALSE(doc["runtime"]["packaged"]);
  EXPECT_TRUE(doc["runtime"]["external_server"]);
  EXPECT_EQ(doc["runtime"]["models_dir"], models_dir().string());
}

TEST_F(SetupRoutesTest, CredentialSourcesAndVerification) {
  verified.insert(ProviderId::gemini);
  ScopedConfig keys(testing::Variables{{"OPENAI_API_KEY", "   "}, {"XAI_API_KEY", "xai-key"}});
  fs::create_directories(state_dir() / "credentials");
  write_file(state_dir() / "credentials" / "openrouter.cred", "not a key file");
  auto sealed = seal_provider_key_file("sk-stored", *sealer);
  ASSERT_TRUE(sealed);
  write_file(state_dir() / "credentials" / "openai.cred", *sealed);
  auto cloud = report()["cloud"];
  EXPECT_EQ(cloud[0]["credential"], "protected_store");
  EXPECT_EQ(cloud[1]["credential"], "absent");
  EXPECT_TRUE(cloud[1]["verified"]);
  EXPECT_EQ(cloud[2]["credential"], "environment");
  EXPECT_EQ(cloud[3]["credential"], "unreadable");
}

TEST(SmokeEvidenceTest, EvidenceCountsOnlyForItsExactWeights) {
  constexpr std::string_view doc = R"({
    "m": {"tests": [{"language":"mixed","sample":"kan-000","backend":"cpu","elapsed_ms":5,"word_errors":5,
                     "reference_words":4,"receipt_sha256":"r","extra":[1]}],
          "model_sha256":"ab12","host":"h","date":"2026-09-08","scope":"s","ignored":{}}
  })";
  auto map = read_smoke_evidence(doc);
  ASSERT_TRUE(map) << map.error();
  json::Writer w;
  write_model_evidence(w, map->at("m"));
  EXPECT_EQ(
      w.str(),
      R"({"model_sha256":"ab12","host":"h","date":"2026-09-08","scope":"s","tests":[{"sample":"kan-000","language":"mixed","backend":"cpu","elapsed_ms":5,"word_errors":5,"reference_words":4,"receipt_sha256":"r"}]})");
  std::string missing(doc);
  missing.replace(missing.find(R"(,"receipt_sha256":"r")"), 21, "");
  EXPECT_FALSE(read_smoke_evidence(missing));
  std::string french(doc);
  french.replace(french.find("mixed"), 5, "fr");
  EXPECT_FALSE(read_smoke_evidence(french));
  // Nothing has been run on the catalog's weights yet, so no model has evidence.
  EXPECT_TRUE(smoke_evidence().empty());
  EXPECT_EQ(evidence_for_model("whisper-tiny", "x"), nullptr);
}

class CloudKeyCheckTest : public SetupRoutesTest {
 protected:
  quorin::fakes::CloudFake fake;
  void SetUp() override {
    SetupRoutesTest::SetUp();
    fake.accept_keys({"good-key"});
    auto origin = fake.origin();
    context->set_base_addresses({origin + "/v1", origin + "/v1beta", origin + "/v1", origin + "/api/v1"});
  }
  nlohmann::json check_of(const std::string& provider) {
    auto r = send(verb::post, "/api/v1/setup/cloud/" + provider + "/test");
    EXPECT_EQ(r.status, 200u) << r.body;
    auto doc = nlohmann::json::parse(r.body);
    for (auto& c : doc["data"]["cloud"])
      if (c["provider"] == provider) return c["check"];
    return nullptr;
  }
};

TEST_F(CloudKeyCheckTest, UnknownProvidersAndMissingKeysAreErrors) {
  for (std::string p : {"local", "OpenAI", "xai"}) {
    auto r = send(verb::post, "/api/v1/setup/cloud/" + p + "/test");
    EXPECT_EQ(r.status, 400u) << p;
    EXPECT_EQ(error_message(r), "Unknown cloud provider.");
  }
  auto r = send(verb::post, "/api/v1/setup/cloud/openai/test");
  EXPECT_EQ(r.status, 503u);
  EXPECT_EQ(error_message(r), "No provider key is stored, so there is nothing to check.");
  EXPECT_EQ(r.header("retry-after"), "");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(CloudKeyCheckTest, EachAnswerClassIsRecordedForItsKey) {
  testing::Variables keys{{"OPENAI_API_KEY", "good-key"},
                          {"GEMINI_API_KEY", "good-key"},
                          {"XAI_API_KEY", "bad-key"},
                          {"OPENROUTER_API_KEY", "good-key"}};
  ScopedConfig config(keys);
  clock.set_wall(1'800'000'000'000);
  EXPECT_EQ(check_of("openai"), nlohmann::json::parse(R"({"outcome":"accepted","checked_at_ms":1800000000000})"));
  EXPECT_EQ(check_of("gemini")["outcome"], "accepted");
  EXPECT_EQ(check_of("grok")["outcome"], "rejected");
  EXPECT_EQ(check_of("openrouter")["outcome"], "accepted");

  struct Case {
    unsigned status;
    bool hang;
    std::string outcome;
  };
  for (const auto& [status, hang, outcome] : std::vector<Case>{{403, false, "rejected"},
                                                               {429, false, "unreachable"},
                                                               {500, false, "unreachable"},
                                                               {302, false, "unreachable"},
                                                               {204, false, "accepted"},
                                                               {0, true, "unreachable"}}) {
    quorin::fakes::Scripted reply;
    reply.status = status;
    reply.hang = hang;
    fake.script(quorin::fakes::Endpoint::key_check, reply);
    EXPECT_EQ(check_of("openai")["outcome"], outcome) << status;
  }

  // Each request carries only its provider's header, never both.
  for (const auto& req : fake.requests(quorin::fakes::Endpoint::key_check)) {
    bool gemini_request = req.target == "/v1beta/models";
    EXPECT_EQ(req.has_header("x-goog-api-key"), gemini_request) << req.target;
    EXPECT_EQ(req.has_header("authorization"), !gemini_request) << req.target;
  }

  // A check counts only for the key it was made with.
  {
    keys["OPENAI_API_KEY"] = "another-key";
    ScopedConfig other(keys);
    EXPECT_TRUE(cloud_entry("openai")["check"].is_null());
  }
  EXPECT_EQ(cloud_entry("openai")["check"]["outcome"], "unreachable");
}

TEST_F(CloudKeyCheckTest, GeminiRefusesAKeyWithItsOwnBadRequest) {
  // Gemini answers an invalid key with 400 and the reason "API_KEY_INVALID".
  {
    ScopedConfig gemini(testing::Variables{{"GEMINI_API_KEY", "bad-key"}});
    EXPECT_EQ(check_of("gemini")["outcome"], "rejected");
  }
  // Another 400, with another reason or none, or from another provider, stays unreachable.
  ScopedConfig keys(testing::Variables{{"GEMINI_API_KEY", "bad-key"}, {"OPENAI_API_KEY", "good-key"}});
  for (const auto& [provider, body] : std::vector<std::pair<std::string, std::string>>{
           {"gemini", quorin::fakes::CloudFake::gemini_error(400, "INVALID_ARGUMENT", "BAD_REQUEST")},
           {"gemini", "not json"},
           {"openai", quorin::fakes::CloudFake::gemini_error(400, "INVALID_ARGUMENT", "API_KEY_INVALID")}}) {
    quorin::fakes::Scripted reply;
    reply.status = 400;
    reply.body = body;
    fake.script(quorin::fakes::Endpoint::key_check, reply);
    EXPECT_EQ(check_of(provider)["outcome"], "unreachable") << provider << " " << body;
  }
}

}  // namespace
}  // namespace quorin::api
