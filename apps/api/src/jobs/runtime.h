#pragma once
// The process-wide service runtime, created by the first caller that needs it.
#include <memory>
#include <optional>
#include <string>

#include "lib/api_error.h"
#include "providers/speech_provider.h"

namespace quorin::api {

struct JobRuntime {
  SpeechProviders speech_providers;  // registry order: openai, gemini, grok, local
};

ApiResult<std::shared_ptr<JobRuntime>> shared_runtime();

// The managed local engine's state as the provider list shows it.
struct RuntimeStateView {
  std::string json;  // the tagged RuntimeState object
  std::optional<std::string> ready_model;
};

// The shared process-wide service context (engine runtime, shared client).
struct ServiceContext {
  virtual ~ServiceContext() = default;
  virtual RuntimeStateView managed_runtime_state() const = 0;
};

ApiResult<std::shared_ptr<ServiceContext>> service_context();

}  // namespace quorin::api
