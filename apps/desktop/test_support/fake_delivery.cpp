#include "fake_delivery.h"

#include "fake_refusal.h"

namespace quorin::desktop::testing {

void FakeDelivery::set_state(const Uuid& job_id, api::DeliveryState state) {
  std::lock_guard lock(m_);
  states_.insert_or_assign(job_id, std::move(state));
}

std::vector<std::pair<Uuid, api::DeliveryFacts>> FakeDelivery::receipts() const {
  std::lock_guard lock(m_);
  return receipts_;
}

api::ApiResult<api::DeliveryState> FakeDelivery::delivery_state(const Uuid& job_id) const {
  std::lock_guard lock(m_);
  auto it = states_.find(job_id);
  return it == states_.end() ? api::DeliveryState{} : it->second;
}

api::ApiResult<api::DeliveryText> FakeDelivery::await_delivery_text(
    const Uuid& job_id, std::optional<std::chrono::steady_clock::time_point>, std::stop_token) const {
  auto state = TRY(delivery_state(job_id));
  if (!state.live || state.live->state != api::LiveAttempt::State::succeeded)
    return std::unexpected(refused(api::ErrorCode::invalid_request, "No delivery text."));
  return api::DeliveryText{state.live->text, state.live->original_used, state.live->fallback_used,
                           state.live->selected_model, std::nullopt};
}

api::ApiResult<void> FakeDelivery::record_delivery_receipt(const Uuid& job_id, const api::DeliveryFacts& facts) const {
  std::lock_guard lock(m_);
  auto it = states_.find(job_id);
  if (it == states_.end() || !it->second.live) return {};  // no live attempt: no receipt
  receipts_.emplace_back(job_id, facts);
  return {};
}

}  // namespace quorin::desktop::testing
