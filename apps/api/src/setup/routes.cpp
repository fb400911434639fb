#include "setup/routes.h"

#include <cctype>

#include "jobs/runtime.h"
#include "lib/media_type.h"
#include "setup/cloud_check.h"

namespace quorin::api {

namespace {

ApiError invalid(const char* message) { return ApiError::permanent(ErrorCode::invalid_request, message); }

// The version-one envelope of a JSON body within the limit; every failure is the route's one
// sentence.
ApiResult<json::Value> read_envelope_body(Request& req, const char* failure) {
  if (!is_json_media_type(req.header(http::field::content_type))) return std::unexpected(invalid(failure));
  auto body = read_body(req, kSettingsBodyLimit);
  if (!body) return std::unexpected(invalid(failure));
  auto value = json::parse_strict(*body);
  if (!value || !value->is_object() || !value->contains("api_version") || !(*value)["api_version"].is_string())
    return std::unexpected(invalid(failure));
  auto data = read_envelope(*value);
  if (!data) return std::unexpected(invalid(failure));
  return std::move(*data);
}

Response settings_reply(const Settings& settings) { return envelope_response(settings_json(settings)); }

Response report_reply(const SetupAccess& access) {
  return envelope_response(setup_report_json(*access.context, access.verified));
}

bool valid_model_id(std::string_view id) {
  if (id.size() > 64) return false;
  for (unsigned char c : id)
    if (!std::isalnum(c) && c != '-') return false;
  return true;
}

ApiResult<void> run_model_action(ManagedRuntime& engine, std::string_view model, std::string_view action) {
  if (action == "download") return engine.start_download(model);
  if (action == "cancel") return engine.cancel_transfer(model);
  if (action == "verify") return engine.start_verification(model);
  return engine.delete_model(model);
}

}  // namespace

SetupAccess setup_access(std::shared_ptr<SettingsContext> context, std::shared_ptr<JobRuntime> runtime) {
  auto readiness = provider_readiness(std::move(runtime));
  return SetupAccess{std::move(context), [readiness](ProviderId p) { return readiness->has_verified_provider(p); }};
}

Router settings_routes(SetupAccessSource access) {
  Router router;
  router.get("/api/v1/settings", [access](Request&) -> ApiResult<Response> {
    auto a = TRY(access());
    return settings_reply(a.context->current());
  });
  router.put("/api/v1/settings", [access](Request& req) -> ApiResult<Response> {
    constexpr const char* failure = "Expected a version-one settings document.";
    auto data = TRY(read_envelope_body(req, failure));
    auto settings = Settings::from_json(data);
    if (!settings) return std::unexpected(invalid(failure));
    auto a = TRY(access());
    return settings_reply(TRY(a.context->save(std::move(*settings))));
  });
  router.get("/api/v1/setup", [access](Request&) -> ApiResult<Response> { return report_reply(TRY(access())); });
  router.put("/api/v1/setup/execution", [access](Request& req) -> ApiResult<Response> {
    constexpr const char* failure = "Choose automatic, cpu or gpu execution.";
    auto data = TRY(read_envelope_body(req, failure));
    auto preference = data.is_string() ? execution_preference_from_name(data.get_ref<const std::string&>())
                                       : std::unexpected(std::string());
    if (!preference) return std::unexpected(invalid(failure));
    auto a = TRY(access());
    auto& engine = a.context->engine();
    {
      auto guard = TRY(engine.acquire_model_change_guard());
      TRY(engine.set_execution_preference(*preference));
    }
    return report_reply(a);
  });
  router.post("/api/v1/setup/models/{model}/{action}", [access](Request& req) -> ApiResult<Response> {
    auto model = req.param("model");
    auto action = req.param("action");
    if (!valid_model_id(model)) return std::unexpected(invalid("Unknown local model."));
    auto a = TRY(access());
    if (action != "download" && action != "cancel" && action != "verify" && action != "delete")
      return std::unexpected(invalid("Unknown model action."));
    TRY(run_model_action(a.context->engine(), model, action));
    return report_reply(a);
  });
  router.post("/api/v1/setup/runtime/{action}", [access](Request& req) -> ApiResult<Response> {
    auto action = req.param("action");
    auto a = TRY(access());
    auto& engine = a.context->engine();
    if (action == "stop") {
      TRY(engine.select_model_guarded(std::nullopt));
    } else if (action == "retry") {
      auto selection = a.context->current().transcription.selection;
      std::optional<std::string> model;
      if (selection.provider == ProviderId::local) model = std::move(selection.model);
      TRY(engine.restart_runtime(std::move(model)));
    } else {
      return std::unexpected(invalid("Unknown runtime action."));
    }
    return report_reply(a);
  });
  router.post("/api/v1/setup/cloud/{provider}/test", [access](Request& req) -> ApiResult<Response> {
    auto provider = cloud_check_provider(req.param("provider"));
    if (!provider) return std::unexpected(invalid("Unknown cloud provider."));
    auto a = TRY(access());
    TRY(check_cloud_key(*a.context, *provider));
    return report_reply(a);
  });
  return router;
}

}  // namespace quorin::api
