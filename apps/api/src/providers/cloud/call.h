#pragma once
// What bounds one cloud call: the job's stop token and the member's deadline.
#include <chrono>
#include <optional>
#include <stop_token>

#include "lib/http.h"

namespace quorin::api::cloud {

struct CallLimits {
  std::stop_token stop;
  std::optional<SteadyTime> deadline;

  bool cancelled() const { return stop.stop_requested(); }
  bool expired() const { return deadline && std::chrono::steady_clock::now() >= *deadline; }
};

}  // namespace quorin::api::cloud
