#include "jobs/batch_store.h"

#include <algorithm>

#include "jobs/runtime.h"
#include "lib/log.h"
#include "lib/store.h"

namespace quorin::api {

namespace fs = std::filesystem;

namespace {

ApiResult<std::vector<fs::path>> batch_files(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".json") files.push_back(it->path());
  if (ec) return std::unexpected(storage_io_error(ec));
  return files;
}

// Pauses a batch that was running; false when it was not.
bool pause_interrupted(Batch& batch) {
  if (batch.state != "running") return false;
  batch.state = "paused";
  for (auto& item : batch.items) {
    if (item.state != "running") continue;
    item.state = "interrupted";
    item.error = std::string(kBatchInterruptedMessage);
  }
  return true;
}

ApiResult<void> remove_document(const fs::path& path) {
  std::error_code ec;
  if (!fs::remove(path, ec))
    return std::unexpected(storage_io_error(ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)));
  return {};
}

}  // namespace

fs::path batch_record_path(const fs::path& dir, const Uuid& id) { return dir / (id.str() + ".json"); }

ApiResult<std::vector<Batch>> load_batch_records(const fs::path& dir, const PlanProfileReader& read_profile,
                                                 const Clock& clock) {
  std::vector<Batch> batches;
  for (const auto& path : TRY(batch_files(dir))) {
    auto text = read_file(path);
    if (!text) return std::unexpected(storage_io_error(text.error()));
    auto batch = Batch::parse(*text, read_profile);
    if (!batch) {
      // A damaged document is kept beside and skipped; it never stops the store.
      auto aside = TRY(set_aside_damaged(path, clock.now_ms()));
      log::warn("Batch document {} could not be read and was set aside as {}.", path.filename().string(),
                aside.filename().string());
      continue;
    }
    batches.push_back(std::move(*batch));
  }
  std::stable_sort(batches.begin(), batches.end(),
                   [](const Batch& a, const Batch& b) { return a.created_at_ms > b.created_at_ms; });
  return batches;
}

ApiResult<Batch> read_batch_record(const BatchStore& store, const Uuid& id) {
  auto path = batch_record_path(store.dir, id);
  std::error_code ec;
  bool present = fs::exists(path, ec);
  if (ec) return std::unexpected(storage_io_error(ec));
  if (!present) return std::unexpected(ApiError::permanent(ErrorCode::invalid_request, "Batch not found."));
  auto text = read_file(path);
  if (!text) return std::unexpected(storage_io_error(text.error()));
  auto batch = Batch::parse(*text, store.read_profile);
  if (!batch) return std::unexpected(storage_json_error(batch.error()));
  return std::move(*batch);
}

ApiResult<void> save_batch_results(const BatchStore& store, const Batch& batch) {
  auto text = batch.serialize();
  if (text.size() > kMaxBatchDocumentBytes)
    return std::unexpected(ApiError::permanent(
        ErrorCode::invalid_request, "Batch results exceed the retained document budget; originals remain saved."));
  auto target = batch_record_path(store.dir, batch.id);
  std::uint64_t total = text.size();
  for (const auto& path : TRY(batch_files(store.dir))) {
    if (path == target) continue;
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec) return std::unexpected(storage_io_error(ec));
    total = total > UINT64_MAX - size ? UINT64_MAX : total + size;
  }
  if (total > kMaxBatchStoreBytes)
    return std::unexpected(ApiError::transient(ErrorCode::rate_limited,
                                               "Historical batch storage is full (32 MiB); export and delete completed "
                                               "batch versions. Originals remain saved."));
  std::optional<UploadReservation> reserved;
  if (store.recordings && store.recordings->budget)
    reserved = TRY(store.recordings->budget->reserve(store.dir.parent_path(), target, text.size()));
  return write_store_text(target, text);
}

ApiResult<std::optional<BatchVersion>> find_reusable_version(const BatchStore& store, std::string_view fingerprint) {
  for (auto& batch : TRY(load_batch_records(store.dir, store.read_profile, *store.clock)))
    for (auto& item : batch.items)
      if (item.state == "succeeded" && item.version && item.version->fingerprint == fingerprint)
        return std::move(item.version);
  return std::optional<BatchVersion>{};
}

ApiResult<std::unique_lock<FifoMutex>> ensure_sources_not_in_batch(BatchStore& store) {
  std::unique_lock held(store.lock);
  if (store.active())
    return std::unexpected(ApiError::transient(ErrorCode::rate_limited,
                                               "Cancel or finish historical processing before deleting its sources."));
  return held;
}

ApiResult<void> delete_all_batches(const BatchStore& store) {
  for (const auto& batch : TRY(load_batch_records(store.dir, store.read_profile, *store.clock)))
    TRY(remove_document(batch_record_path(store.dir, batch.id)));
  return {};
}

ApiResult<void> drop_recordings_from_batches(const BatchStore& store, std::span<const Uuid> recording_ids,
                                             const Clock& clock) {
  auto named = [&](const BatchSource& source) {
    return std::find(recording_ids.begin(), recording_ids.end(), source.recording_id) != recording_ids.end();
  };
  for (auto& batch : TRY(load_batch_records(store.dir, store.read_profile, clock))) {
    std::erase_if(batch.items, [&](const BatchItem& item) { return named(item.source); });
    std::erase_if(batch.request.sources, named);
    if (batch.items.empty()) {
      TRY(remove_document(batch_record_path(store.dir, batch.id)));
      continue;
    }
    TRY(save_batch_results(store, batch));
  }
  return {};
}

ApiResult<std::shared_ptr<BatchStore>> open_batch_store(std::filesystem::path dir,
                                                        std::shared_ptr<RecordingStore> recordings, const Clock& clock,
                                                        PlanProfileReader read_profile) {
  auto store = std::make_shared<BatchStore>();
  store->dir = std::move(dir);
  store->recordings = std::move(recordings);
  store->clock = &clock;
  store->read_profile = std::move(read_profile);
  TRY(ensure_store_dir(store->dir));
  TRY(sweep_temporary_files(store->dir));  // left by writes that a stop cut short
  for (auto& batch : TRY(load_batch_records(store->dir, store->read_profile, clock)))
    if (pause_interrupted(batch)) TRY(save_batch_results(*store, batch));
  return store;
}

}  // namespace quorin::api
