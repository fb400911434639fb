#pragma once
// A capture's writing mode: its snapshot and context, its speculative drafts, and what stays of
// it once the capture is deleted.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "jobs/mode_values.h"
#include "lib/api_error.h"
#include "lib/uuid.h"
#include "speech/transcription.h"

namespace quorin::desktop {

class CapturedModesPort {
 public:
  virtual ~CapturedModesPort() = default;
  // Stores the recording's mode snapshot once (an equal one stored before is success); true when
  // this call stored it.
  virtual api::ApiResult<bool> save_mode_snapshot(const Uuid& recording_id, const api::ModeProfile& profile,
                                                  bool context_pending) const = 0;
  // Completes a pending snapshot with the captured context; none (a failed capture) erases it.
  virtual api::ApiResult<bool> write_captured_mode(const Uuid& recording_id,
                                                   std::optional<api::ContextSnapshot> context) const = 0;
  // Removes the snapshot of a capture whose recorder did not start.
  virtual api::ApiResult<void> discard_captured_mode(const Uuid& recording_id) const = 0;
  virtual void offer_preview_text(const Uuid& recording_id, const std::string& text,
                                  const api::Vocabulary& vocabulary) const = 0;
  // The capture stopped and goes on to transcription: its last preview text gets a release draft.
  virtual void mark_capture_stopped(const Uuid& recording_id) const = 0;
  // The capture is thrown away: its speculative draft, if any, is dropped. Never waits for a run.
  virtual void discard_draft_slot(const Uuid& recording_id) const = 0;
  // The recording's captured mode and the working files of its jobs' mode folders; every folder
  // is examined before anything is removed. The error is the sentence for the page.
  virtual std::expected<void, std::string> discard_mode_data(const Uuid& recording_id,
                                                             const std::vector<Uuid>& job_ids) const = 0;
};

}  // namespace quorin::desktop
