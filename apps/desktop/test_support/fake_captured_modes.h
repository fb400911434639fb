#pragma once
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shell/core/ports/captured_modes_port.h"

namespace quorin::desktop::testing {

class FakeCapturedModes final : public CapturedModesPort {
 public:
  // The recordings with a snapshot, and whether its context is still pending.
  std::map<Uuid, bool> snapshots() const;
  std::vector<std::pair<Uuid, std::string>> offered() const;
  std::set<Uuid> stopped() const;

  api::ApiResult<bool> save_mode_snapshot(const Uuid& recording_id, const api::ModeProfile& profile,
                                          bool context_pending) const override;
  api::ApiResult<bool> write_captured_mode(const Uuid& recording_id,
                                           std::optional<api::ContextSnapshot> context) const override;
  api::ApiResult<void> discard_captured_mode(const Uuid& recording_id) const override;
  void offer_preview_text(const Uuid& recording_id, const std::string& text,
                          const api::Vocabulary& vocabulary) const override;
  void mark_capture_stopped(const Uuid& recording_id) const override;
  void discard_draft_slot(const Uuid& recording_id) const override;
  std::expected<void, std::string> discard_mode_data(const Uuid& recording_id,
                                                     const std::vector<Uuid>& job_ids) const override;

 private:
  mutable std::mutex m_;
  mutable std::map<Uuid, bool> snapshots_;
  mutable std::vector<std::pair<Uuid, std::string>> offered_;
  mutable std::set<Uuid> stopped_;
};

}  // namespace quorin::desktop::testing
