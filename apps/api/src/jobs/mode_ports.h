#pragma once
// The mode store as the job runtime and the shell see it: the writing modes document, the live
// mode start of finished jobs and the guard that history deletion takes. The store itself is
// built above the jobs (writing/modes/store); the composition root hands its opener down.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "jobs/change_signal.h"
#include "jobs/job.h"
#include "jobs/mode_values.h"
#include "jobs/store_ports.h"
#include "lib/api_error.h"
#include "lib/clock.h"
#include "lib/sync.h"
#include "lib/uuid.h"
#include "limits/work_slots.h"

namespace quorin::api {

// The mode and context captured for a dictation, as far as the runtime reads it: whether its
// context is still awaited.
struct CapturedMode {
  bool context_pending{false};
  std::string kind;  // the profile's kind
};

class JobStore;
class LatencyRegistry;
class RecognitionTimer;

namespace modes {
class FileModeStore;  // the writing modes' own store, defined above the jobs
}

class ModeStore {
 public:
  using Lock = std::unique_lock<FifoMutex>;
  virtual ~ModeStore() = default;
  virtual const std::filesystem::path& dir() const = 0;
  // Waits for the store's lock, which orders every change to its documents and "captures".
  virtual Lock lock() = 0;
  // Waits for the store's lock and keeps it for the caller; refuses while a mode operation runs.
  virtual ApiResult<Lock> ensure_mode_processing_idle() = 0;
  // Discards every speculative draft. The caller holds the lock.
  virtual void discard_speculative_drafts(const Lock& held) = 0;
  // After history deletion emptied the folder. The caller holds the lock.
  virtual void history_removed(const Lock& held) = 0;
  // "captures/<recording id>.json" under the lock; none when the recording has no captured mode (a
  // damaged one is set aside and counts as none).
  virtual ApiResult<std::optional<CapturedMode>> read_captured_mode(const Uuid& recording_id) = 0;
  // Starts the job's live processing (the recording's captured mode on its saved transcript), or
  // finds it started; may wait for a context the shell is still capturing.
  virtual ApiResult<void> process_captured_recording(const Job& job) = 0;
  // True, from memory alone, when the job's live mode has nothing left to do.
  virtual bool live_mode_settled(const Job& job) const = 0;
  // A live-preview text of a recording still being captured, for its speculative drafts.
  // Failures are not reported: the drafts only save time. A store without drafts drops it.
  virtual void offer_preview_text(const Uuid& /*recording_id*/, const std::string& /*text*/,
                                  const Vocabulary& /*vocabulary*/) {}

  // The writing modes (the built-in ones while none are saved), read under the lock.
  virtual ApiResult<ModeSettings> fetch_settings() = 0;
  // Saves a submitted document under the lock and answers it as stored; a document that does not
  // read is refused with the reading's text.
  virtual ApiResult<ModeSettings> save_settings(const json::Value& submitted) = 0;
  // Raised after every successful save, whoever made it.
  virtual ChangeSignal& settings_saved() = 0;
};

// What a mode store is opened over: its folder and the job store its sweep looks jobs up in
// (none: no job is found).
struct ModeStoreSetup {
  std::filesystem::path modes_dir;
  std::shared_ptr<JobStore> jobs;
  const Clock* clock{&Clock::system()};
  RecognitionTimer* timer{nullptr};  // time limits of mode operations; the system timer when null
  // The runtime's budget of the data folder, which learns of the modes folder (none: not counted).
  std::shared_ptr<StorageBudgetAccess> budget{};
  // The limits text-model requests take their slots from (none: the runtime's, looked up per request).
  std::optional<ScopedWorkSlots> work_slots{};
  // Raised by every saved settings document (none: nothing learns of the saves but the store's own signals).
  ChangeSignal* changes{nullptr};
  // Where the mode operations measure (none: a registry of the store's own).
  std::shared_ptr<LatencyRegistry> latency{};
};
// What an opener opens: the store as the runtime uses it and, when it is the writing modes' own
// store, the same store as the writing modes use it (none for another kind, a test's for example).
struct OpenedModeStore {
  std::shared_ptr<ModeStore> port;
  std::shared_ptr<modes::FileModeStore> modes;
};
using ModeStoreOpener = std::function<ApiResult<OpenedModeStore>(const ModeStoreSetup& setup)>;

ApiError mode_store_unavailable_error();
ApiError mode_snapshot_unavailable_error();

}  // namespace quorin::api
