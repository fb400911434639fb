#include "cleanup/routes.h"

#include "cleanup/custom_model_routes.h"
#include "cleanup/local_text/routes.h"
#include "cleanup/modes/captured/captured_mode.h"
#include "cleanup/modes/captured/delivery.h"
#include "cleanup/modes/store/mode_store.h"
#include "cleanup/modes/store/operations.h"
#include "jobs/runtime.h"

namespace quorin::api {

namespace {

constexpr std::uint64_t kMaxBody = 2 * 1024 * 1024;
constexpr std::uint64_t kMaxProcessingBody = 262'144;

ApiResult<std::shared_ptr<modes::FileModeStore>> runtime_mode_store() {
  auto runtime = TRY(shared_runtime());
  auto store = std::dynamic_pointer_cast<modes::FileModeStore>(TRY(runtime->mode_store()));
  if (!store) return std::unexpected(mode_store_unavailable_error());
  return store;
}

Response settings_reply(const modes::ModeSettings& settings) {
  return envelope_response(modes::to_json_text(settings));
}

ApiResult<Uuid> job_id_of(const Request& req) {
  if (auto id = Uuid::parse(req.param("id"))) return *id;
  return std::unexpected(ApiError::make(ErrorCode::invalid_request, "Job ID must be a UUID.", false));
}

ApiResult<modes::ProcessRequest> read_process_body(Request& req) {
  auto body = read_body(req, kMaxProcessingBody);
  auto value = body ? json::parse_strict(*body) : std::unexpected(body.error().text);
  auto data = value ? read_envelope(*value) : std::unexpected(value.error());
  auto request = data ? modes::read_process_request(*data) : std::unexpected(data.error());
  if (!request)
    return std::unexpected(
        ApiError::make(ErrorCode::invalid_request, "Expected a version-one mode processing request.", false));
  return std::move(*request);
}

// The page's mode for a recording it submits itself: {"api_version": "1", "data": {"profile": …}}.
ApiResult<modes::ModeProfile> read_browser_capture(Request& req) {
  auto body = read_body(req, kMaxProcessingBody);
  auto value = body ? json::parse_strict(*body) : std::unexpected(body.error().text);
  auto data = value ? read_envelope(*value) : std::unexpected(value.error());
  std::optional<modes::ModeProfile> profile;
  if (data) {
    json::ObjectReader r(*data, "BrowserCapture", {"profile"});
    const auto& given = r.any("profile");
    if (r.finish())
      if (auto read = modes::read_mode_profile(given)) profile = std::move(*read);
  }
  if (!profile)
    return std::unexpected(
        ApiError::make(ErrorCode::invalid_request, "Expected a version-one recording mode snapshot.", false));
  return std::move(*profile);
}

}  // namespace

Router cleanup_routes() {
  Router router;
  router.merge(custom_model_routes({.state = []() -> ApiResult<std::shared_ptr<CustomModelState>> {
                                      return TRY(runtime_mode_store())->custom_model_state();
                                    },
                                    .openrouter_base = [] { return text_bases_from_config().openrouter; }}));
  router.merge(local_text_routes());
  router.get("/api/v1/modes", [](Request&) -> ApiResult<Response> {
    return settings_reply(TRY(TRY(runtime_mode_store())->fetch_mode_settings()));
  });
  // The page saves through the shell's command, which keeps the mode shortcuts in step; this route
  // serves tools and tests, and the shell follows its saves.
  router.put("/api/v1/modes", [](Request& req) -> ApiResult<Response> {
    auto body = read_body(req, kMaxBody);
    auto submitted = body ? modes::read_enveloped_mode_settings(*body) : std::unexpected(body.error().text);
    if (!submitted)
      return std::unexpected(ApiError::make(ErrorCode::invalid_request, "Expected version-one mode settings.", false));
    return settings_reply(TRY(TRY(runtime_mode_store())->save_mode_settings(std::move(*submitted))));
  });
  // An explicit mode operation on the job's saved transcript; the answer is its record as written.
  router.post("/api/v1/jobs/{id}/processing", [](Request& req) -> ApiResult<Response> {
    auto job_id = TRY(job_id_of(req));
    auto request = TRY(read_process_body(req));
    auto record = TRY(modes::process_with_mode(TRY(runtime_mode_store()), job_id, std::move(request)));
    return envelope_response(modes::to_json_text(record), 202);
  });
  router.get("/api/v1/jobs/{id}/processing", [](Request& req) -> ApiResult<Response> {
    auto job_id = TRY(job_id_of(req));
    auto listed = TRY(modes::recover_mode_operations(*TRY(runtime_mode_store()), job_id));
    json::Writer w;
    w.begin_array();
    for (const auto& record : listed) modes::write(w, record);
    w.end_array();
    return envelope_response(w.str());
  });
  // The route stores no context: the page has none to give.
  router.post("/api/v1/recordings/{id}/mode", [](Request& req) -> ApiResult<Response> {
    auto id = Uuid::parse(req.param("id"));
    if (!id) return std::unexpected(ApiError::make(ErrorCode::invalid_request, "Recording ID must be a UUID.", false));
    auto profile = TRY(read_browser_capture(req));
    auto saved = TRY(modes::save_mode_snapshot(*TRY(runtime_mode_store()), std::move(profile), {}, *id, false));
    return envelope_response(modes::to_json_text(saved.snapshot));
  });
  router.get("/api/v1/jobs/{id}/live-processing", [](Request& req) -> ApiResult<Response> {
    auto job_id = TRY(job_id_of(req));
    json::Writer w;
    modes::write(w, TRY(modes::read_live_processing(*TRY(runtime_mode_store()), job_id)));
    return envelope_response(w.str());
  });
  return router;
}

}  // namespace quorin::api
