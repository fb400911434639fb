#include "service/service_router.h"

#include <chrono>
#include <string_view>

#include "batches/routes.h"
#include "desktop_settings/catalog.h"
#include "jobs/change_signal.h"
#include "jobs/routes.h"
#include "jobs/runtime.h"
#include "language/language.h"
#include "lib/config.h"
#include "lib/log.h"
#include "limits/request_limits.h"
#include "local_stt/client.h"
#include "local_stt/preview_routes.h"
#include "providers/cloud/cloud_provider.h"
#include "recordings/routes.h"
#include "security_headers/security_headers.h"
#include "service/service.h"
#include "service/writing_routes.h"
#include "setup/routes.h"
#include "setup/settings.h"
#include "speech/cloud_models.h"
#include "vocabulary/routes.h"
#include "writing/local_text/state.h"

namespace quorin::api {

namespace {

// No folder is ever served: GET and HEAD find nothing, other methods are refused.
Response static_fallback(Request& request) {
  if (request.method == http::verb::get || request.method == http::verb::head) return Response(404);
  Response r(405);
  r.set_header(http::field::allow, "GET,HEAD");
  return r;
}

// Method, path (never the query), status and time; no bodies or header values.
Response trace_request(Request& request, const Handler& next) {
  if (!log::enabled(log::Level::debug)) return next(request);
  auto start = std::chrono::steady_clock::now();
  std::string method(http::to_string(request.method));
  std::string path(request.path());
  log::debug("request started {} {}", method, path);
  Response response = next(request);
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (response.status >= 500)
    log::error("request failed {} {} status={} latency={:.3}ms", method, path, response.status, ms);
  else
    log::debug("response {} {} status={} latency={:.3}ms", method, path, response.status, ms);
  return response;
}

}  // namespace

std::shared_ptr<VocabularyStore> vocabulary_store() {
  return service()
      .vocabulary
      .get_or_try_init([]() -> ApiResult<std::shared_ptr<VocabularyStore>> {
        auto config = service_config();
        auto s = std::make_shared<VocabularyStore>();
        s->path = vocabulary_path({config->vocabulary_path, config->data_dir, config->xdg_data_home, config->home});
        if (!s->path) log::error("no absolute vocabulary path is configured; the dictionary is unavailable");
        s->on_saved = [] { local_change_signal().raise(); };
        return s;
      })
      .value();
}

Response health(Request&) {
  return json_response(R"({"service":"varnex-quorin-api","status":"ok","version":"0.1.0"})");
}

nlohmann::json provider_status_list(const SpeechProviders& providers, const ServiceContext* context,
                                    const std::function<bool(ProviderId)>& accepted) {
  auto list = nlohmann::json::array();
  for (const auto& provider : providers) {
    auto identity = provider->status();
    if (identity.configured && !identity.ready && identity.provider != ProviderId::local && accepted)
      identity.ready = accepted(identity.provider);
    nlohmann::json entry = nlohmann::json::object();
    entry["id"] = std::string(provider_id_name(identity.provider));
    entry["configured"] = identity.configured;
    entry["available"] = identity.ready;
    entry["execution_location"] = std::string(execution_location_name(identity.execution_location));
    entry["name"] = std::string(provider_display_name(identity.provider));
    entry["models"] = nlohmann::json::array();
    for (auto m : cloud_speech_model_names(identity.provider)) entry["models"].push_back(std::string(m));
    entry["runtime"] = nullptr;
    bool local = identity.provider == ProviderId::local;
    if (local) {
      auto config = service_config();
      if (const auto& url = config->local_stt_url; url && is_valid_utf8(*url)) {
        const auto& model = config->local_stt_model;
        // Only a model the engine's configuration accepts: any other leaves it unconfigured.
        if (model && is_self_hosted_model(*model)) entry["models"].push_back(*model);
      } else if (context) {
        auto state = context->managed_runtime_state();
        if (state.ready_model) entry["models"].push_back(*state.ready_model);
        entry["runtime"] = nlohmann::json::parse(state.json);
      }
    }
    const char* status = identity.configured && identity.ready ? "available"
                         : identity.configured                 ? (local ? "not_ready" : "unverified")
                                                               : "not_configured";
    entry["status"] = status;
    list.push_back(std::move(entry));
  }
  return list;
}

ApiResult<Response> list_providers(Request&) {
  auto runtime = TRY(shared_runtime());
  auto context = service_context();
  nlohmann::json body = nlohmann::json::object();
  auto settings = settings_context();
  auto accepted = [&settings](ProviderId id) {
    if (!settings) return false;
    auto check = (*settings)->check(provider_id_name(id));
    auto found = provider_key_env_names((*settings)->service().keys, id);
    return check && found && check->outcome == CheckOutcome::accepted &&
           check->key_sha256 == key_fingerprint(found->key);
  };
  body["providers"] = provider_status_list(runtime->providers(), context ? context->get() : nullptr, accepted);
  return json_response(body.dump());
}

Result<void, std::string> use_model_catalog(std::string_view document) {
  auto catalog = TRY(read_catalog(document));
  set_service_model_catalog(managed_catalog(catalog));
  return {};
}

Result<void, std::string> use_text_model_catalog(std::string_view document) {
  auto value = TRY(json::parse_strict(document));
  if (!value.is_array()) return std::unexpected(std::string("a text model catalog is an array"));
  std::vector<ManagedModel> models;
  for (const auto& entry : value) {
    json::ObjectReader r(
        entry, "text model",
        {"id", "display_name", "file_name", "source_url", "source_name", "sha256", "license", "notes", "bytes"});
    ManagedModel m;
    m.id = r.string("id");
    m.display_name = r.string("display_name");
    m.file_name = r.string("file_name");
    m.source_url = r.string("source_url");
    m.source_name = r.string("source_name");
    m.sha256 = r.string("sha256");
    m.license = r.string("license");
    m.notes = r.string("notes");
    m.startup_language = "auto";
    const auto& bytes = r.any("bytes");
    TRY(r.finish());
    if (!bytes.is_number_unsigned()) return std::unexpected(std::string("bytes must be a count"));
    m.bytes = bytes.get<std::uint64_t>();
    models.push_back(std::move(m));
  }
  set_local_text_catalog(std::make_shared<const std::vector<ManagedModel>>(std::move(models)));
  return {};
}

// The preview routes reach the runtime's jobs and its local member through this.
ApiResult<PreviewRuntime> preview_runtime() {
  auto runtime = TRY(shared_runtime());
  PreviewRuntime out;
  out.previews_dir = runtime->previews_dir();
  out.has_unfinished_jobs = [runtime]() -> ApiResult<bool> { return !TRY(collect_jobs(*runtime->jobs())).empty(); };
  if (auto local = find_provider(runtime->providers(), ProviderId::local))
    out.local_preview = [local](const RecordingAudioSource& audio, const TranscriptionOptions& options,
                                std::stop_token stop) { return local->preview(audio, options, stop); };
  return out;
}

namespace {

// The batch and settings routes reach the shared runtime through these.
ApiResult<BatchContext> shared_batch_context() { return batch_context(TRY(shared_runtime())); }

ApiResult<SetupAccess> shared_setup_access() {
  auto runtime = TRY(shared_runtime());
  return setup_access(TRY(settings_context()), std::move(runtime));
}

}  // namespace

Router build_router(std::string static_dir) {
  const auto config = service_config();
  auto limits = load_http_limits(*config);
  if (!limits) {
    Router failed;
    failed.fallback([error = limits.error()](Request&) { return error.into_response(); });
    return failed;
  }
  (void)static_dir;  // nothing is served from disk; see static_fallback

  Router router;
  router.get("/api/v1/health", health);
  router.get("/api/v1/providers", list_providers);
  // The recording routes count their requests in slots of their own.
  router.merge(recordings_router(runtime_recordings_context, load_http_limits(*config)));
  Router jobs = jobs_router(shared_runtime);
  jobs.del("/api/v1/history", history_deletion_handler(shared_runtime));
  router.merge(jobs);
  router.merge(preview_routes(local_speech_part(), preview_runtime));
  router.merge(Router().get("/api/v1/language-presets", get_language_presets));
  router.merge(vocabulary_routes(vocabulary_store()));
  router.merge(writing_routes());
  router.merge(batches_router(shared_batch_context));
  router.merge(settings_routes(shared_setup_access));
  router.fallback(static_fallback);

  router.layer(limit_requests(*limits));
  router.layer(trace_request);
  router.layer(add_security_headers);
  return router;
}

}  // namespace quorin::api
