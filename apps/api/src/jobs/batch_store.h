#pragma once
// The store of historical batches: one JSON document per batch in the data folder's "batches".
// Opened on first use; the opening pauses batches that a stop interrupted while running. It keeps
// no batch in memory, only what the batch operations coordinate through: the store lock, the
// batch whose run is in progress and the signal by which a cancel reaches the runner.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/batch_records.h"
#include "lib/api_error.h"
#include "lib/clock.h"
#include "lib/sync.h"
#include "lib/uuid.h"
#include "recordings/store.h"

namespace quorin::api {

class JobRuntime;

inline constexpr std::string_view kBatchInterruptedMessage =
    "Interrupted; provider outcome may be unknown. Explicit resume may repeat paid work.";
inline constexpr std::uint64_t kMaxBatchDocumentBytes = 16 * 1024 * 1024;
inline constexpr std::uint64_t kMaxBatchStoreBytes = 32 * 1024 * 1024;

struct BatchStore {
  std::filesystem::path dir;
  std::shared_ptr<RecordingStore> recordings;  // its storage budget guards every save
  const Clock* clock{&Clock::system()};
  PlanProfileReader read_profile;  // the plans' writing modes
  // Held by whoever reads a document in order to change, save or remove it.
  FifoMutex lock;
  // Taken after `lock` when both are held, and only briefly.
  std::mutex active_run_lock;
  std::optional<Uuid> active_run;  // under active_run_lock; the batch whose runner is alive
  Notify cancel;                   // raised by a cancel; the runner waits on it beside its item

  std::optional<Uuid> active() {
    std::lock_guard held(active_run_lock);
    return active_run;
  }
  void set_active(std::optional<Uuid> id) {
    std::lock_guard held(active_run_lock);
    active_run = id;
  }
};

// "<dir>/<id>.json".
std::filesystem::path batch_record_path(const std::filesystem::path& dir, const Uuid& id);

// Every "*.json" document of the folder, newest first (equal times in listing order). A document
// that fails its reading is set aside as "<name>.damaged-<unix ms>" and left out.
ApiResult<std::vector<Batch>> load_batch_records(const std::filesystem::path& dir,
                                                 const PlanProfileReader& read_profile,
                                                 const Clock& clock = Clock::system());
// One batch; "Batch not found." when it has no document.
ApiResult<Batch> read_batch_record(const BatchStore& store, const Uuid& id);
// Writes the document atomically within the size budgets and the service's storage budget.
ApiResult<void> save_batch_results(const BatchStore& store, const Batch& batch);
// The version of the newest succeeded item whose version carries this fingerprint.
ApiResult<std::optional<BatchVersion>> find_reusable_version(const BatchStore& store, std::string_view fingerprint);
// Holds the store's lock for the caller; refuses while a batch run is active.
ApiResult<std::unique_lock<FifoMutex>> ensure_sources_not_in_batch(BatchStore& store);
// Removes every batch document. The caller holds the store's lock.
ApiResult<void> delete_all_batches(const BatchStore& store);

// Takes the items and plan sources of these recordings out of every batch; a batch left without
// items loses its document, every other one is written again. The caller holds the store's lock.
ApiResult<void> drop_recordings_from_batches(const BatchStore& store, std::span<const Uuid> recording_ids,
                                             const Clock& clock = Clock::system());

// Opens the store in `dir`, pausing interrupted batches; its plans' writing modes are read by `read_profile`.
ApiResult<std::shared_ptr<BatchStore>> open_batch_store(std::filesystem::path dir,
                                                        std::shared_ptr<RecordingStore> recordings, const Clock& clock,
                                                        PlanProfileReader read_profile);

}  // namespace quorin::api
