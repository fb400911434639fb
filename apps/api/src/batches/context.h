#pragma once
// What every batch operation works with: the runtime (stores, providers, work slots), the batch
// store, and the settings identity of mode processing that a plan pins.
#include <functional>
#include <memory>

#include "jobs/batch_store.h"
#include "jobs/runtime.h"
#include "lib/api_error.h"
#include "lib/json.h"

namespace quorin::api {

inline constexpr std::uint64_t kHistoricalPromptVersion = 4;

struct BatchContext {
  std::shared_ptr<JobRuntime> runtime;
  std::shared_ptr<BatchStore> store;
  // {"custom_models": [...], "prompt_version": 4} as it stands now.
  std::function<ApiResult<json::Value>()> identity;
};

// A refusal of the batch rules: invalid_request, not retryable.
ApiError invalid_batch_request(std::string message);

// The identity from the runtime's mode store, which holds the custom text models.
ApiResult<json::Value> historical_settings_fingerprint(JobRuntime& runtime);
// The runtime with its batch store.
ApiResult<BatchContext> batch_context(std::shared_ptr<JobRuntime> runtime);

}  // namespace quorin::api
