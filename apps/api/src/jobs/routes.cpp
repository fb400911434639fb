#include "jobs/routes.h"

#include "jobs/admission.h"
#include "jobs/job_save.h"
#include "jobs/recording_deletion.h"
#include "jobs/runtime.h"
#include "latency/statistics_route.h"
#include "lib/api_error.h"
#include "lib/media_type.h"
#include "limits/request_limits.h"

namespace quorin::api {

namespace {

ApiError unreadable_request_error() {
  return ApiError::permanent(ErrorCode::invalid_request, "Expected a version-one transcription request.");
}

std::optional<TranscriptionRequest> read_transcription_request(Request& req) {
  if (!is_json_media_type(req.header(http::field::content_type))) return std::nullopt;
  auto body = read_body(req, kSmallBodyLimit);
  if (!body) return std::nullopt;
  auto value = json::parse_strict(*body);
  if (!value) return std::nullopt;
  json::ObjectReader envelope(*value, "Envelope", {"api_version", "data"});
  const auto& version = envelope.any("api_version");
  const auto& data = envelope.any("data");
  if (!envelope.finish() || !version.is_string() || version.get_ref<const std::string&>() != "1") return std::nullopt;
  auto request = TranscriptionRequest::from_json(data);
  if (!request) return std::nullopt;
  return std::move(*request);
}

ApiResult<Uuid> job_id_of(const Request& req) {
  if (auto id = Uuid::parse(req.param("id"))) return *id;
  return std::unexpected(ApiError::permanent(ErrorCode::invalid_request, "Job ID must be a UUID."));
}

Response job_response(const Job& job, unsigned status = 200) { return envelope_response(job.serialize(), status); }

class JobHandlers {
 public:
  explicit JobHandlers(RuntimeSource runtime) : runtime_(std::move(runtime)) {}

  ApiResult<Response> create_transcription(Request& req) {
    auto request = read_transcription_request(req);
    if (!request) return std::unexpected(unreadable_request_error());
    auto runtime = TRY(runtime_());
    auto job = TRY(admit_transcription_request(*runtime->jobs(), std::move(*request)));
    return job_response(job, 202);
  }

  ApiResult<Response> get_job(Request& req) {
    auto id = TRY(job_id_of(req));
    auto runtime = TRY(runtime_());
    return job_response(TRY(ensure_job_exists(*runtime->jobs(), id)));
  }

  ApiResult<Response> cancel_retries(Request& req) {
    auto id = TRY(job_id_of(req));
    auto runtime = TRY(runtime_());
    auto job = TRY(cancel_job_retries(*runtime->jobs(), id));
    runtime->work_notify().notify_one();
    return job_response(job);
  }

  ApiResult<Response> latency(Request&) {
    auto runtime = TRY(runtime_());
    return latency_statistics_for(runtime->latency(), latency_path(*runtime->jobs()));
  }

 private:
  RuntimeSource runtime_;
};

}  // namespace

Router jobs_router(RuntimeSource runtime) {
  auto h = std::make_shared<JobHandlers>(std::move(runtime));
  auto bind = [h](ApiResult<Response> (JobHandlers::*method)(Request&)) {
    return [h, method](Request& req) { return ((*h).*method)(req); };
  };
  Router router;
  router.get("/api/v1/statistics/latency", bind(&JobHandlers::latency));
  router.post("/api/v1/transcriptions", bind(&JobHandlers::create_transcription));
  router.get("/api/v1/jobs/{id}", bind(&JobHandlers::get_job));
  router.post("/api/v1/jobs/{id}/cancel-retries", bind(&JobHandlers::cancel_retries));
  return router;
}

Handler history_deletion_handler(RuntimeSource runtime) {
  return answer_errors([runtime = std::move(runtime)](Request&) -> ApiResult<Response> {
    auto resolved = TRY(runtime());
    return json_response(TRY(delete_history_request(*resolved)).to_json());
  });
}

}  // namespace quorin::api
