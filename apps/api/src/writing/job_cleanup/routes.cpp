#include "vocabulary/apply.h"
#include "writing/engine/model_options.h"
#include "writing/job_cleanup/service.h"

namespace quorin::api {

namespace {

ApiResult<Uuid> job_id_of(const Request& req) {
  if (auto id = Uuid::parse(req.param("id"))) return *id;
  return std::unexpected(ApiError::permanent(ErrorCode::invalid_request, "Job ID must be a UUID."));
}

ApiResult<ModelSelection> read_selection_body(Request& req) {
  std::optional<ModelSelection> selection;
  if (auto data = read_json_envelope(req, 2 * 1024 * 1024))
    if (auto read = ModelSelection::from_json(*data)) selection = std::move(*read);
  if (!selection)
    return std::unexpected(
        ApiError::permanent(ErrorCode::invalid_request, "Expected a version-one cleanup model selection."));
  return std::move(*selection);
}

}  // namespace

Router job_cleanup_routes(CleanupServiceSource service, std::function<std::vector<TextModelOption>()> cloud_models) {
  Router router;
  router.post("/api/v1/jobs/{id}/cleanup", [service](Request& req) -> ApiResult<Response> {
    auto job_id = TRY(job_id_of(req));
    auto selection = TRY(read_selection_body(req));
    auto job = TRY(start_job_cleanup(TRY(service()), job_id, selection));
    return envelope_response(to_json_text(job), 202);
  });
  router.get("/api/v1/cleanup/providers",
             [cloud_models](Request&) -> ApiResult<Response> { return text_model_options_reply(cloud_models()); });
  // The saved transcript with the job's own vocabulary applied; the clean-up state plays no part.
  router.get("/api/v1/jobs/{id}/processed", [service](Request& req) -> ApiResult<Response> {
    auto job_id = TRY(job_id_of(req));
    auto job = TRY(ensure_job_exists(*TRY(service())->jobs, job_id));
    if (job.status.state != JobStatus::State::succeeded || !job.status.result)
      return std::unexpected(ApiError::permanent(ErrorCode::invalid_request,
                                                 "Vocabulary processing requires a saved original transcript."));
    auto processed = TRY(apply_vocabulary(job.status.result->transcript.raw_text, job.request.options.vocabulary));
    json::Writer w;
    w.begin_object().member("text", render_processed_text(processed)).end_object();
    return envelope_response(w.str());
  });
  return router;
}

}  // namespace quorin::api
