#pragma once
// The writing modes as a dictation's start needs them: the settings document (or the built-in
// modes when none was saved) and the mode snapshot of each recording in "captures". A profile is
// carried whole as the document holds it; only the members that choosing and capturing read are
// taken out of it.
#include <optional>
#include <string>
#include <vector>

#include "jobs/mode_ports.h"
#include "jobs/mode_values.h"
#include "latency/record.h"
#include "lib/api_error.h"
#include "lib/json.h"
#include "lib/uuid.h"

namespace quorin::api {

// The store's writing modes under its lock; the built-in modes when none are saved.
ApiResult<ModeSettings> fetch_mode_settings(ModeStore& store);

// Stores "captures/<id>.json" with empty context (pending when asked); true when this call wrote
// it. An equal snapshot already stored is success; a different one is refused.
ApiResult<bool> save_mode_snapshot(ModeStore& store, const Uuid& recording_id, const ModeProfile& profile,
                                   bool context_pending);
// Completes a pending snapshot with the context its profile keeps; none (a failed capture) erases
// it. True when a pending snapshot was completed.
ApiResult<bool> write_captured_mode(ModeStore& store, const Uuid& recording_id, std::optional<ContextSnapshot> context);
// Removes the snapshot; none stored is success.
ApiResult<void> delete_captured_mode(ModeStore& store, const Uuid& recording_id);

}  // namespace quorin::api
