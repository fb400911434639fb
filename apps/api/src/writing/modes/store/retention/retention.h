#pragma once
// Taking captured context away again: a recording's captured mode goes when its capture is thrown
// away (the recorder did not start, the capture was deleted, or its recording is gone at start-up);
// the context inside the job's operation records goes with it. Erasure after processing is the
// store's own (`FileModeStore::erase_captured_context`).
#include <set>
#include <vector>

#include "lib/api_error.h"
#include "lib/uuid.h"

namespace quorin::api::modes {

class FileModeStore;

// Removes the snapshot and its leftover temporary files and raises the change signal. The caller
// holds the store's lock.
ApiResult<void> delete_captured_mode(FileModeStore& store, const Uuid& recording_id);
// The same under the lock: `capture_start` calls it when the recorder did not start.
ApiResult<void> discard_captured_mode(FileModeStore& store, const Uuid& recording_id);
// Before a capture is deleted: empties the context of every operation record of its jobs, removes
// their temporary files and the snapshot. Refused, with nothing changed, while one of those
// operations runs.
ApiResult<void> discard_recording_context(FileModeStore& store, const Uuid& recording_id,
                                          const std::vector<Uuid>& job_ids);
// At start-up: removes the snapshots of recordings not in `known`.
ApiResult<void> remove_orphan_captured_modes(FileModeStore& store, const std::set<Uuid>& known);

}  // namespace quorin::api::modes
