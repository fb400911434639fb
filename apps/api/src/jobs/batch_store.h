#pragma once
// The store of historical batches: one JSON document per batch in the data folder's "batches".
// Opened on first use; the opening pauses batches that a stop interrupted while running.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/api_error.h"
#include "lib/clock.h"
#include "lib/router.h"
#include "lib/sync.h"
#include "lib/uuid.h"
#include "recordings/store.h"

namespace quorin::api {

class JobRuntime;

inline constexpr std::string_view kBatchInterruptedMessage =
    "Interrupted; provider outcome may be unknown. Explicit resume may repeat paid work.";
inline constexpr std::uint64_t kMaxBatchDocumentBytes = 16 * 1024 * 1024;
inline constexpr std::uint64_t kMaxBatchStoreBytes = 32 * 1024 * 1024;

// One batch document, kept whole with its key order. Only the id, the creation time and the
// batch's and items' states are read here; the batch operations own the rest of the format.
struct Batch {
  Uuid id;
  std::uint64_t created_at_ms{0};
  nlohmann::ordered_json document;

  static Result<Batch, std::string> parse(std::string_view text);
};

struct BatchStore {
  std::filesystem::path dir;
  std::shared_ptr<RecordingStore> recordings;
  FifoMutex lock;
  std::mutex active_run_lock;
  std::optional<Uuid> active_run;  // under active_run_lock; set while a batch runs
};

// Every "*.json" document of the folder, newest first (equal times in listing order). A document
// that fails its reading is set aside as "<name>.damaged-<unix ms>" and left out.
ApiResult<std::vector<Batch>> load_batch_records(const std::filesystem::path& dir,
                                                 const Clock& clock = Clock::system());
// Writes the document atomically within the size budgets.
ApiResult<void> save_batch_results(const BatchStore& store, const Batch& batch);
// Holds the store's lock for the caller; refuses while a batch run is active.
ApiResult<std::unique_lock<FifoMutex>> ensure_sources_not_in_batch(BatchStore& store);

// Takes the items and plan sources of these recordings out of every batch; a batch left without
// items loses its document, every other one is written again. The caller holds the store's lock.
ApiResult<void> drop_recordings_from_batches(const BatchStore& store, std::span<const Uuid> recording_ids,
                                             const Clock& clock = Clock::system());

// Opens the store in `dir`, pausing interrupted batches.
ApiResult<std::shared_ptr<BatchStore>> open_batch_store(std::filesystem::path dir,
                                                        std::shared_ptr<RecordingStore> recordings, const Clock& clock);
ApiResult<std::shared_ptr<BatchStore>> batch_store_for_request(const std::shared_ptr<JobRuntime>& runtime);

// The batch routes; none yet.
Router batches_router(std::shared_ptr<JobRuntime> runtime);

}  // namespace quorin::api
