#pragma once
// A settings context over a temporary folder: an engine with a few catalog ids whose weights are
// small test files, a fake clock, a memory sealer and the setup routes over that context.
#include <set>

#include <nlohmann/json.hpp>

#include "config_support.h"
#include "engine_support.h"
#include "hosting_fake.h"
#include "service/service.h"
#include "setup/routes.h"

namespace quorin::api::testing {

struct SetupFixture : EngineFixture {
  ScopedConfig no_keys{Variables{}};
  quorin::fakes::HostingFake hosting;
  FakeClock clock;
  ChangeSignal changes;  // raised by the settings context's saves
  std::shared_ptr<platform::SecretSealer> sealer = platform::memory_secret_sealer();
  std::set<ProviderId> verified;
  std::shared_ptr<ManagedRuntime> engine;
  std::shared_ptr<SettingsContext> context;
  Router router;

  SetupFixture() {
    // Catalog ids, so the language check knows them; the weights are test files on the fake host.
    for (std::string id : {"whisper-tiny", "ivrit-turbo", "whisper-base-en", "parakeet-tdt-0-6b-v3"}) {
      contents[id] = "weights of " + id;
      hosting.put("/" + id + ".bin", contents[id]);
      models.push_back(model_of(id, id + ".bin", contents[id], hosting.url("/" + id + ".bin")));
    }
  }

  RuntimePaths paths(bool self_hosted = false, bool engine_url_set = false) const {
    RuntimePaths p;
    p.data_dir = dir.path() / "Data";
    p.state_dir = state_dir();
    p.models_dir = models_dir();
    p.runtime_dir = std::filesystem::path(STAND_IN_RUNTIME_DIR);
    p.ffmpeg_path = dir.path() / "ffmpeg";
    p.self_hosted = self_hosted;
    p.engine_url_set = engine_url_set;
    return p;
  }

  // Opens the engine and the settings context as the service does at first use.
  void open_context(bool self_hosted = false, bool engine_url_set = false) {
    context.reset();
    engine.reset();
    engine = open();
    ASSERT_TRUE(engine);
    auto service = std::make_shared<ServiceContext>(
        ServiceContext{paths(self_hosted, engine_url_set),
                       ProviderKeyStore{state_dir() / "credentials", sealer, environment_key_lookup()}, engine});
    context = open_settings_context(service, clock, &changes);
    context->set_key_check_limits({std::chrono::milliseconds(500), std::chrono::milliseconds(1500)});
    router = settings_routes([this]() -> ApiResult<SetupAccess> {
      return SetupAccess{context, [this](ProviderId p) { return verified.contains(p); }};
    });
  }

  Response send(http::verb method, std::string target, std::optional<std::string> body = std::nullopt,
                std::string content_type = "application/json") {
    Request r(method, std::move(target), body.value_or(""));
    if (body && !content_type.empty()) r.headers.set(http::field::content_type, content_type);
    return router.handle(r);
  }

  nlohmann::json report() {
    auto r = send(http::verb::get, "/api/v1/setup");
    EXPECT_EQ(r.status, 200u) << r.body;
    return nlohmann::json::parse(r.body)["data"];
  }

  nlohmann::json model_entry(const std::string& id) {
    auto doc = report();
    for (auto& m : doc["models"])
      if (m["id"] == id) return m;
    return nullptr;
  }

  nlohmann::json cloud_entry(const std::string& provider) {
    auto doc = report();
    for (auto& c : doc["cloud"])
      if (c["provider"] == provider) return c;
    return nullptr;
  }

  static std::string settings_body(const std::string& model, const std::string& input = "he",
                                   const std::string& provider = "local", const std::string& ui = "en") {
    return R"({"api_version":"1","data":{"ui_language":")" + ui + R"(","transcription":{"selection":{"provider":")" +
           provider + R"(","model":")" + model + R"("},"input_language":")" + input +
           R"(","output_language":{"mode":"preserve"},"vocabulary":{"hints":[],"corrections":[],"snippets":[]},)"
           R"("cleanup":{"mode":"off"}}}})";
  }
};

}  // namespace quorin::api::testing
