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

#include "cleanup/modes/processing/attempts.h"
#include "cleanup/modes/store/operation_record.h"
#include "lib/uuid.h"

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
ApiResult<ProcessingAttempt> process_with_mode(const std::shared_ptr<FileModeStore>& store, const Uuid& job_id,
                                               ProcessRequest request,
                                               std::optional<ModeProfile> captured_profile = std::nullopt);

// The job's records, oldest first; a pending record whose processing no longer runs is settled
// first (super keeps its input text, any other kind fails as interrupted).
ApiResult<std::vector<ProcessingAttempt>> recover_mode_operations(FileModeStore& store, const Uuid& job_id);

// The part of the context the profile keeps; a regular profile keeps none.
ApiResult<ContextSnapshot> validate_context_snapshot(const ModeProfile& profile, const ContextSnapshot& context);

// How long the processing of an operation may take.
std::chrono::milliseconds operation_time_limit(const ModeProfile& profile);
// The limit of polishing: the profile's polishing wait (3000 ms when none), or, with a fallback
// model, the fallback's start plus 2000 ms when that is longer.
std::chrono::milliseconds polish_time_limit(const ModeProfile& profile);

struct ProcessingOutcome {
  ApiResult<std::string> result;
  Diagnostics diagnostics;  // "processing_ms" filled in
};
// The processing a run carries out; it gives up when its stop is requested.
using ProcessingBody = std::function<ApiResult<std::string>(std::stop_token stop)>;

// How a bounded run ended: with the body's result, with none because the body broke off, past
// its limit, or cancelled from outside.
struct BoundedRun {
  enum class End { finished, broken_off, timed_out, cancelled };
  End end{End::finished};
  std::optional<ApiResult<std::string>> result;  // when finished
};
// Runs `body` on a thread of its own inside a processing scope over `cell`, until it ends,
// `limit` passes or `cancel` is asked for; in the last two cases the body is told to stop and left
// to wind down alone. A body that ends in the same moment as the limit keeps its result.
BoundedRun run_bounded(const ProcessingContext& context, std::chrono::milliseconds limit,
                       const std::shared_ptr<DiagnosticsCell>& cell, ProcessingBody body, std::stop_token cancel = {});

// Processes the attempt's raw text with its profile (or runs `body` in its place) on a thread of
// its own, collecting into `cell`. When `limit` passes first the run is left where it stands, its
// unfinished model attempts are marked timed out and the result is provider_timeout.
ProcessingOutcome run_mode_processing(const ProcessingContext& context, std::chrono::milliseconds limit,
                                      std::shared_ptr<DiagnosticsCell> cell, const ProcessingAttempt& attempt,
                                      const Vocabulary& vocabulary, ProcessingBody body = {});

}  // namespace quorin::api::modes
