#include "fake_captured_modes.h"

namespace quorin::desktop::testing {

std::map<Uuid, bool> FakeCapturedModes::snapshots() const {
  std::lock_guard lock(m_);
  return snapshots_;
}

std::vector<std::pair<Uuid, std::string>> FakeCapturedModes::offered() const {
  std::lock_guard lock(m_);
  return offered_;
}

std::set<Uuid> FakeCapturedModes::stopped() const {
  std::lock_guard lock(m_);
  return stopped_;
}

api::ApiResult<bool> FakeCapturedModes::save_mode_snapshot(const Uuid& recording_id, const api::ModeProfile&,
                                                           bool context_pending) const {
  std::lock_guard lock(m_);
  return snapshots_.emplace(recording_id, context_pending).second;
}

api::ApiResult<bool> FakeCapturedModes::write_captured_mode(const Uuid& recording_id,
                                                            std::optional<api::ContextSnapshot> context) const {
  std::lock_guard lock(m_);
  auto it = snapshots_.find(recording_id);
  if (it == snapshots_.end() || !it->second) return false;
  if (context)
    it->second = false;
  else
    snapshots_.erase(it);
  return true;
}

api::ApiResult<void> FakeCapturedModes::discard_captured_mode(const Uuid& recording_id) const {
  std::lock_guard lock(m_);
  snapshots_.erase(recording_id);
  return {};
}

void FakeCapturedModes::offer_preview_text(const Uuid& recording_id, const std::string& text,
                                           const api::Vocabulary&) const {
  std::lock_guard lock(m_);
  offered_.emplace_back(recording_id, text);
}

void FakeCapturedModes::mark_capture_stopped(const Uuid& recording_id) const {
  std::lock_guard lock(m_);
  stopped_.insert(recording_id);
}

void FakeCapturedModes::discard_draft_slot(const Uuid&) const {}

std::expected<void, std::string> FakeCapturedModes::discard_mode_data(const Uuid& recording_id,
                                                                      const std::vector<Uuid>&) const {
  std::lock_guard lock(m_);
  snapshots_.erase(recording_id);
  return {};
}

}  // namespace quorin::desktop::testing
