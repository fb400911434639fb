#pragma once
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "shell/core/ports/delivery_port.h"

namespace quorin::desktop::testing {

class FakeDelivery final : public DeliveryPort {
 public:
  void set_state(const Uuid& job_id, api::DeliveryState state);
  std::vector<std::pair<Uuid, api::DeliveryFacts>> receipts() const;

  // A job without a state has no captured mode and no attempt.
  api::ApiResult<api::DeliveryState> delivery_state(const Uuid& job_id) const override;
  // The live attempt's text once it succeeded; a job without one is refused.
  api::ApiResult<api::DeliveryText> await_delivery_text(const Uuid& job_id,
                                                        std::optional<std::chrono::steady_clock::time_point> deadline,
                                                        std::stop_token stop) const override;
  api::ApiResult<void> record_delivery_receipt(const Uuid& job_id, const api::DeliveryFacts& facts) const override;

 private:
  mutable std::mutex m_;
  std::map<Uuid, api::DeliveryState> states_;
  mutable std::vector<std::pair<Uuid, api::DeliveryFacts>> receipts_;
};

}  // namespace quorin::desktop::testing
