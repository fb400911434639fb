#pragma once
// A finished job's text for the paste, its live mode processing and the paste's receipt.
#include <chrono>
#include <optional>
#include <stop_token>

#include "jobs/mode_values.h"
#include "lib/api_error.h"
#include "lib/uuid.h"

namespace quorin::desktop {

class DeliveryPort {
 public:
  virtual ~DeliveryPort() = default;
  // One read of the job's live processing: whether its recording has a captured mode, and the
  // live attempt as it stands.
  virtual api::ApiResult<api::DeliveryState> delivery_state(const Uuid& job_id) const = 0;
  // The text to deliver for a finished job, waiting for its live processing (until `deadline`
  // when one is given, or until `stop` is requested).
  virtual api::ApiResult<api::DeliveryText> await_delivery_text(
      const Uuid& job_id, std::optional<std::chrono::steady_clock::time_point> deadline,
      std::stop_token stop) const = 0;
  // The job's receipt of a paste; a job without a live attempt gets none.
  virtual api::ApiResult<void> record_delivery_receipt(const Uuid& job_id, const api::DeliveryFacts& facts) const = 0;
};

}  // namespace quorin::desktop
