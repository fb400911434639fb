#pragma once
// The routes of the user's custom text models: the list, its replacement, and the hosts that
// serve an OpenRouter model (OpenRouter's public endpoint list, kept for ten minutes per model).
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "lib/router.h"
#include "writing/models/text_models.h"

namespace quorin::api {

struct CustomModelRoutesSetup {
  // The process's list; reading it cannot fail.
  std::function<std::shared_ptr<CustomModelState>()> state;
  // OpenRouter's API base address ("…/api/v1"), read at each host request.
  std::function<std::string()> openrouter_base;
  std::chrono::milliseconds host_timeout{10'000};
  const Clock* clock{&Clock::system()};
};

Router custom_model_routes(CustomModelRoutesSetup setup);

}  // namespace quorin::api
