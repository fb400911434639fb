#include "jobs/runtime.h"

#include "lib/sync.h"

namespace quorin::api {

ApiResult<std::shared_ptr<JobRuntime>> shared_runtime() {
  static OnceCell<JobRuntime, ApiError> cell;
  return cell.get_or_try_init([]() -> ApiResult<std::shared_ptr<JobRuntime>> {
    auto runtime = std::make_shared<JobRuntime>();
    runtime->speech_providers = new_transcription_providers();
    return runtime;
  });
}

ApiResult<std::shared_ptr<ServiceContext>> service_context() {
  return std::unexpected(
      ApiError::make(ErrorCode::provider_unavailable, "The local speech engine is not available in this build.", true));
}

}  // namespace quorin::api
