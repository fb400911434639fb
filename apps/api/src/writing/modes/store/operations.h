#pragma once
// Mode operations on a job's saved transcript: the start under idempotency, revision and busy
// checks, the background processing under a time limit with its durable result, and the listing
// that settles records a stop left pending. Everything that writes a record holds the store's lock.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <set>
#include <stop_token>
#include <unordered_map>
#include <vector>

#include "lib/uuid.h"
#include "writing/modes/processing/bounded.h"
#include "writing/modes/records/operation_record.h"

namespace quorin::api::modes {

class FileModeStore;

// The operations whose processing runs in this process, and their live diagnostics.
struct OperationTable {
  std::set<Uuid> running;  // under the store's lock
  std::mutex live_lock;    // taken after the store's lock, never across a wait
  std::map<Uuid, std::shared_ptr<DiagnosticsCell>> live;
};

// A recording's speculative draft, made while its speaker is still talking.
struct DraftSlot;

// The drafts by recording. The hash starts from a seed drawn at each opening, so which ids share
// a bucket changes from one run to the next.
struct DraftSlots {
  struct Hash {
    std::size_t seed;
    std::size_t operator()(const Uuid& id) const noexcept {
      std::size_t h = seed;
      for (auto b : id.bytes) h = (h ^ b) * 0x100000001b3ULL;
      return h;
    }
  };
  explicit DraftSlots(std::size_t seed) : slots(0, Hash{seed}) {}
  std::mutex lock;
  std::unordered_map<Uuid, std::shared_ptr<DraftSlot>, Hash> slots;
};

// Two previews may run at once; a preview takes a place with try_acquire or is refused.
using PreviewSlots = std::counting_semaphore<2>;

inline constexpr std::uint64_t kOperationRecordReserve = 4'194'304;

// The only start of a mode operation. The live start of a dictation passes the captured profile
// and the job id as operation id; the explicit start names a saved profile by id and revision.
// A super or command operation answers its pending record at once and goes on in the background.
// When the device work limit is reached an explicit start is refused as busy, while a live start
// is settled at once as a run without a model (super: the original text; command: failed).
ApiResult<ProcessingAttempt> process_with_mode(const std::shared_ptr<FileModeStore>& store, const Uuid& job_id,
                                               ProcessRequest request,
                                               std::optional<ModeProfile> captured_profile = std::nullopt);

// The job's records, oldest first; a pending record whose processing no longer runs is settled
// first (super keeps its input text, any other kind fails as interrupted).
ApiResult<std::vector<ProcessingAttempt>> recover_mode_operations(FileModeStore& store, const Uuid& job_id);

// The operation record at `path`; none when it does not read and was set aside beside itself.
// The error is the reading's when even that fails.
ApiResult<std::optional<ProcessingAttempt>> read_operation_record(const std::filesystem::path& path,
                                                                  std::uint64_t now_ms);

// The part of the context the profile keeps; a regular profile keeps none.
ApiResult<ContextSnapshot> validate_context_snapshot(const ModeProfile& profile, const ContextSnapshot& context);

}  // namespace quorin::api::modes
