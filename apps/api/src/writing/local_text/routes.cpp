#include "writing/local_text/routes.h"

#include <algorithm>

#include "writing/models/text_models.h"

namespace quorin::api {

namespace {

constexpr std::uint64_t kMaxPreferenceBody = 2 * 1024 * 1024;

ApiResult<ExecutionPreference> read_preference(Request& req) {
  std::optional<ExecutionPreference> preference;
  if (auto data = read_json_envelope(req, kMaxPreferenceBody); data && data->is_string())
    if (auto p = execution_preference_from_name(data->get_ref<const std::string&>())) preference = *p;
  if (!preference)
    return std::unexpected(
        ApiError::permanent(ErrorCode::invalid_request, "Expected a version-one text execution preference."));
  return *preference;
}

constexpr std::string_view kActions[] = {"download", "cancel", "verify", "delete"};

// A path that names no catalog model or no action is the caller's mistake, whatever the state of
// the store or of a recording.
ApiResult<void> check_action_path(std::string_view id, std::string_view action) {
  if (std::ranges::find(kLocalTextModelIds, id) == std::end(kLocalTextModelIds))
    return std::unexpected(ApiError::permanent(ErrorCode::invalid_request, "Unknown local text model."));
  if (std::ranges::find(kActions, action) == std::end(kActions))
    return std::unexpected(ApiError::permanent(ErrorCode::invalid_request, "Unknown text-model action."));
  return {};
}

ApiResult<void> run_action(const LocalTextRoutesSource& source, ManagedRuntime& store, std::string_view id,
                           std::string_view action) {
  if (action == "download") return store.start_download(id);
  if (action == "cancel") return store.cancel_transfer(id);
  // Verify and delete wait until no dictation records.
  TRY(source.require_no_recording());
  if (action == "verify") return store.start_verification(id);
  return store.delete_model(id);
}

}  // namespace

Router local_text_routes(LocalTextRoutesSource source) {
  Router router;
  router.get("/api/v1/modes/local-models", [source](Request&) -> ApiResult<Response> {
    return envelope_response(local_text_models_status(*TRY(source.state())));
  });
  router.post("/api/v1/modes/local-models/execution", [source](Request& req) -> ApiResult<Response> {
    auto preference = TRY(read_preference(req));
    auto state = TRY(source.state());
    {
      auto guard = TRY(state->store().acquire_model_change_guard());
      TRY(state->store().set_execution_preference(preference));
    }
    return envelope_response(local_text_models_status(*state));
  });
  router.post("/api/v1/modes/local-models/{id}/{action}", [source](Request& req) -> ApiResult<Response> {
    const auto id = req.param("id");
    TRY(check_action_path(id, req.param("action")));
    auto state = TRY(source.state());
    TRY(run_action(source, state->store(), id, req.param("action")));
    return envelope_response(local_text_models_status(*state));
  });
  return router;
}

}  // namespace quorin::api
