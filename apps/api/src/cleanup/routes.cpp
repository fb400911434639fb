#include "cleanup/routes.h"

#include "cleanup/modes/store/mode_store.h"
#include "jobs/runtime.h"

namespace quorin::api {

namespace {

constexpr std::uint64_t kMaxBody = 2 * 1024 * 1024;

ApiResult<std::shared_ptr<modes::FileModeStore>> runtime_mode_store() {
  auto runtime = TRY(shared_runtime());
  auto store = std::dynamic_pointer_cast<modes::FileModeStore>(TRY(runtime->mode_store()));
  if (!store) return std::unexpected(mode_store_unavailable_error());
  return store;
}

Response settings_reply(const modes::ModeSettings& settings) {
  return envelope_response(modes::to_json_text(settings));
}

}  // namespace

Router cleanup_routes() {
  Router router;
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
  return router;
}

}  // namespace quorin::api
