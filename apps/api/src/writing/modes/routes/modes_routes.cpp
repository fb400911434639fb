#include "writing/modes/routes/modes_routes.h"

#include "lib/media_type.h"
#include "writing/engine/model_options.h"
#include "writing/modes/routes/preview.h"
#include "writing/modes/store/captured/captured_mode.h"
#include "writing/modes/store/captured/delivery.h"
#include "writing/modes/store/operations.h"

namespace quorin::api::modes {

namespace {

// A path id that is no UUID is refused before anything is read, as a bad address and not as an
// API error.
Response bad_path_id() {
  Response r(400, "Invalid URL: Job ID must be a UUID.");
  r.set_header(http::field::content_type, "text/plain; charset=utf-8");
  return r;
}

ApiError refused(std::string_view message) {
  return ApiError::permanent(ErrorCode::invalid_request, std::string(message));
}

// The body as JSON within the modes' limit; any failure is the caller's own refusal, and a body
// over the limit is answered as too large.
Result<std::string, BodyError::Kind> json_body(Request& req) {
  if (!is_json_media_type(req.header(http::field::content_type))) return std::unexpected(BodyError::Kind::io);
  auto body = read_body(req, kModesBodyLimit);
  if (!body) return std::unexpected(body.error().kind);
  return std::move(*body);
}

ApiResult<ProcessRequest> read_process_body(Request& req) {
  auto data = read_json_envelope(req, kModesBodyLimit);
  auto request = data ? read_process_request(*data) : std::unexpected(std::string());
  // The nil UUID is no operation of a caller's own: previews run under it.
  if (!request || request->operation_id.is_nil())
    return std::unexpected(refused("Expected a version-one mode processing request."));
  return std::move(*request);
}

// The page's mode for a recording it submits itself: {"profile": …}.
ApiResult<ModeProfile> read_browser_capture(Request& req) {
  auto data = read_json_envelope(req, kModesBodyLimit);
  std::optional<ModeProfile> profile;
  if (data) {
    json::ObjectReader r(*data, "BrowserCapture", {"profile"}, true);
    const auto& given = r.any("profile");
    if (r.finish())
      if (auto read = read_mode_profile(given)) profile = std::move(*read);
  }
  if (!profile) return std::unexpected(refused("Expected a version-one recording mode snapshot."));
  return std::move(*profile);
}

Response settings_reply(const ModeSettings& settings) { return envelope_response(to_json_text(settings)); }

}  // namespace

Router modes_routes(ModeStoreSource store, TextModelOptionsSource options) {
  Router router;
  auto get_modes = [store](Request&) -> ApiResult<Response> {
    return settings_reply(TRY(TRY(store())->fetch_mode_settings()));
  };
  router.get("/api/v1/modes", get_modes);
  // The page saves through the shell's command, which keeps the mode shortcuts in step; this route
  // serves tools and tests, and the shell follows its saves.
  router.put("/api/v1/modes", [store](Request& req) -> ApiResult<Response> {
    auto body = json_body(req);
    auto submitted = body ? read_enveloped_mode_settings(*body) : std::unexpected(std::string());
    if (!submitted) {
      const auto refusal = refused("Expected version-one mode settings.");
      // Said before the connection closes on the body's unread rest, so the sender learns why.
      if (!body && body.error() == BodyError::Kind::too_large) return json_response(error_envelope_json(refusal), 413);
      return std::unexpected(refusal);
    }
    return settings_reply(TRY(TRY(store())->save_mode_settings(std::move(*submitted))));
  });
  router.get("/api/v1/modes/providers",
             [options](Request&) -> ApiResult<Response> { return text_model_options_reply(options()); });
  // Built here, so the answer is the same whatever is stored and wherever the store cannot open.
  router.get("/api/v1/modes/defaults",
             [](Request&) -> ApiResult<Response> { return settings_reply(builtin_mode_profiles()); });
  router.post("/api/v1/modes/preview", [store](Request& req) -> ApiResult<Response> {
    auto data = read_json_envelope(req, kModesBodyLimit);
    auto request = data ? read_preview_request(*data) : std::unexpected(std::string());
    if (!request) return std::unexpected(refused("Expected a version-one mode preview."));
    auto reply = TRY(preview_mode(*TRY(store()), std::move(*request)));
    json::Writer w;
    serialize_preview_reply(reply, w);
    return envelope_response(w.str());
  });
  // The route stores no context: the page has none to give.
  router.post("/api/v1/recordings/{id}/mode", [store](Request& req) -> ApiResult<Response> {
    auto id = Uuid::parse(req.param("id"));
    if (!id) return std::unexpected(refused("Recording ID must be a UUID."));
    auto profile = TRY(read_browser_capture(req));
    auto saved = TRY(save_mode_snapshot(*TRY(store()), std::move(profile), {}, *id, false));
    return envelope_response(to_json_text(saved.snapshot));
  });
  router.get("/api/v1/jobs/{id}/processing", [store](Request& req) -> ApiResult<Response> {
    auto job_id = Uuid::parse(req.param("id"));
    if (!job_id) return bad_path_id();
    auto listed = TRY(recover_mode_operations(*TRY(store()), *job_id));
    json::Writer w;
    w.begin_array();
    for (const auto& record : listed) write(w, record);
    w.end_array();
    return envelope_response(w.str());
  });
  // An explicit mode operation on the job's saved transcript; the answer is its record as written.
  router.post("/api/v1/jobs/{id}/processing", [store](Request& req) -> ApiResult<Response> {
    auto job_id = Uuid::parse(req.param("id"));
    if (!job_id) return bad_path_id();
    auto request = TRY(read_process_body(req));
    auto record = TRY(process_with_mode(TRY(store()), *job_id, std::move(request)));
    return envelope_response(to_json_text(record), 202);
  });
  router.get("/api/v1/jobs/{id}/live-processing", [store](Request& req) -> ApiResult<Response> {
    auto job_id = Uuid::parse(req.param("id"));
    if (!job_id) return bad_path_id();
    json::Writer w;
    write(w, TRY(read_live_processing(*TRY(store()), *job_id)));
    return envelope_response(w.str());
  });
  // The export is the document itself; the page names and saves the file.
  router.get("/api/v1/modes/export", get_modes);
  return router;
}

}  // namespace quorin::api::modes
