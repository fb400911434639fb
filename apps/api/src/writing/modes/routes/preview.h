#pragma once
// Trying a writing mode on a passage or a saved transcript without saving anything: the mode as
// edited runs under its own time limit, at most two previews at a time in the whole process.
#include <chrono>
#include <optional>
#include <string>

#include "lib/uuid.h"
#include "writing/modes/records/diagnostics.h"
#include "writing/modes/records/document.h"
#include "writing/modes/records/operation_record.h"

namespace quorin::api::modes {

class FileModeStore;

inline constexpr std::size_t kMaxPreviewBytes = 20'000;

struct PreviewRequest {
  ModeProfile profile;
  std::string text;
  ContextSnapshot context;
  std::optional<Uuid> job_id;
};
// Strict: exactly the four members ("context" and "job_id" may be left out), or their array.
Result<PreviewRequest, std::string> read_preview_request(const json::Value& v);

// How long a preview of the profile may run: a super mode's polishing wait, 120 s for the others.
std::chrono::milliseconds preview_time_limit(const ModeProfile& profile);

// Takes a preview place, checks the request, chooses the text and runs the mode on it.
ApiResult<ModePreviewReply> preview_mode(FileModeStore& store, PreviewRequest request);

}  // namespace quorin::api::modes
