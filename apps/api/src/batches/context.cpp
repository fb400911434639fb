#include "batches/context.h"

#include "writing/modes/store/mode_store.h"

namespace quorin::api {

ApiError invalid_batch_request(std::string message) {
  return ApiError::permanent(ErrorCode::invalid_request, std::move(message));
}

ApiResult<json::Value> historical_settings_fingerprint(JobRuntime& runtime) {
  auto store = TRY(runtime.writing_modes());
  json::Writer w;
  w.begin_array();
  for (const auto& model : store->custom_models().snapshot()) model.write(w);
  w.end_array();
  return json::Value{{"custom_models", json::Value::parse(w.str())}, {"prompt_version", kHistoricalPromptVersion}};
}

ApiResult<BatchContext> batch_context(std::shared_ptr<JobRuntime> runtime) {
  BatchContext context;
  context.runtime = std::move(runtime);
  context.store = TRY(context.runtime->batch_store());
  std::weak_ptr<JobRuntime> weak = context.runtime;
  context.identity = [weak]() -> ApiResult<json::Value> {
    auto runtime = weak.lock();
    if (!runtime) return std::unexpected(mode_store_unavailable_error());
    return historical_settings_fingerprint(*runtime);
  };
  return context;
}

}  // namespace quorin::api
