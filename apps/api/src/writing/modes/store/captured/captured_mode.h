#pragma once
// The mode and context captured when a dictation starts, one document per recording in
// "captures/<recording id>.json", so that its transcript is processed with the mode of that
// moment whatever is edited later. Every operation on these documents holds the store's lock.
#include <filesystem>
#include <optional>
#include <string>

#include "lib/api_error.h"
#include "lib/json.h"
#include "lib/uuid.h"
#include "writing/modes/records/document.h"
#include "writing/modes/records/operation_record.h"

namespace quorin::api::modes {

class FileModeStore;

// Pending: the context is still being captured; erased: it was thrown away. Either way the three
// texts are empty; otherwise they are what the profile keeps.
struct CapturedMode {
  Uuid recording_id;
  ModeProfile profile;
  ContextSnapshot context;
  bool context_erased{false};
  bool context_pending{false};
  bool operator==(const CapturedMode&) const = default;

  // "recording_id", "profile" and "context" are required, the flags default to false, unknown
  // members are skipped; also the values as an array of three to five in field order.
  static Result<CapturedMode, std::string> from_json(const json::Value& v);
};
// Every member, in field order, compact.
void write(json::Writer& w, const CapturedMode& c);
std::string to_json_text(const CapturedMode& c);

std::filesystem::path captured_mode_path(const std::filesystem::path& modes_dir, const Uuid& recording_id);

ApiError snapshot_storage_error();

// Whether a dictation with this mode captures its context in the background.
bool awaits_context(const ModeProfile& profile);

// None when the recording has no snapshot. A document that does not read is set aside and counts
// as none. Takes the store's lock.
ApiResult<std::optional<CapturedMode>> read_captured_mode(FileModeStore& store, const Uuid& recording_id);
// The same, for a caller that holds the lock.
ApiResult<std::optional<CapturedMode>> read_captured_mode_held(FileModeStore& store, const Uuid& recording_id);

// Completes a pending snapshot with the context its stored profile keeps; none, or a context the
// profile refuses, leaves it erased. True when a pending snapshot was completed.
ApiResult<bool> write_captured_mode(FileModeStore& store, const Uuid& recording_id,
                                    std::optional<ContextSnapshot> context);

struct SavedSnapshot {
  CapturedMode snapshot;
  bool created{false};  // false: an equal snapshot was already stored
};
// Stores the recording's snapshot once: an equal one already stored is the answer, a different one
// is refused. A new snapshot sets the recording's "mode" latency detail and, for super and
// command, opens the connections to the profile's models early.
ApiResult<SavedSnapshot> save_mode_snapshot(FileModeStore& store, ModeProfile profile, const ContextSnapshot& context,
                                            const Uuid& recording_id, bool context_pending);

}  // namespace quorin::api::modes
