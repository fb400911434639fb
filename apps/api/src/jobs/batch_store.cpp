#include "jobs/batch_store.h"

#include <algorithm>

#include "jobs/job_loading.h"
#include "jobs/runtime.h"
#include "lib/json.h"
#include "lib/log.h"
#include "lib/store.h"

namespace quorin::api {

namespace fs = std::filesystem;

namespace {

std::string batch_file_name(const Uuid& id) { return id.str() + ".json"; }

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
  auto& doc = batch.document;
  if (doc["state"] != "running") return false;
  doc["state"] = "paused";
  for (auto& item : doc["items"]) {
    if (item["state"] != "running") continue;
    item["state"] = "interrupted";
    item["error"] = std::string(kBatchInterruptedMessage);
  }
  return true;
}

}  // namespace

Result<Batch, std::string> Batch::parse(std::string_view text) {
  auto strict = json::parse_strict(text);  // refuses repeated keys and trailing content
  if (!strict) return std::unexpected(strict.error());
  if (!strict->is_object()) return std::unexpected(std::string("a batch is an object"));
  const auto& v = *strict;
  auto id = v.contains("id") && v["id"].is_string() ? Uuid::parse(v["id"].get<std::string>()) : std::nullopt;
  auto created = v.contains("created_at_ms") ? json::as_u64(v["created_at_ms"]) : std::nullopt;
  if (!id || !created || !v.contains("state") || !v["state"].is_string() || !v.contains("items") ||
      !v["items"].is_array())
    return std::unexpected(std::string("a batch needs id, created_at_ms, state and items"));
  for (const auto& item : v["items"])
    if (!item.is_object() || !item.contains("state") || !item["state"].is_string())
      return std::unexpected(std::string("every batch item needs a state"));
  return Batch{*id, *created, nlohmann::ordered_json::parse(text)};
}

ApiResult<std::vector<Batch>> load_batch_records(const fs::path& dir, const Clock& clock) {
  std::vector<Batch> batches;
  for (const auto& path : TRY(batch_files(dir))) {
    auto text = read_file(path);
    if (!text) return std::unexpected(storage_io_error(text.error()));
    auto batch = Batch::parse(*text);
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

ApiResult<void> save_batch_results(const BatchStore& store, const Batch& batch) {
  auto text = batch.document.dump();
  if (text.size() > kMaxBatchDocumentBytes)
    return std::unexpected(ApiError::make(ErrorCode::storage_failed,
                                          "Batch results exceed the retained document budget; originals remain saved.",
                                          false));
  auto target = store.dir / batch_file_name(batch.id);
  std::uint64_t total = text.size();
  for (const auto& path : TRY(batch_files(store.dir))) {
    if (path == target) continue;
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec) return std::unexpected(storage_io_error(ec));
    total += size;
  }
  if (total > kMaxBatchStoreBytes)
    return std::unexpected(ApiError::make(ErrorCode::storage_failed,
                                          "Historical batch storage is full (32 MiB); export and delete completed "
                                          "batch versions. Originals remain saved.",
                                          false));
  return write_store_text(target, text);
}

ApiResult<std::unique_lock<FifoMutex>> ensure_sources_not_in_batch(BatchStore& store) {
  std::unique_lock held(store.lock);
  std::lock_guard run(store.active_run_lock);
  if (store.active_run)
    return std::unexpected(ApiError::make(ErrorCode::rate_limited,
                                          "Cancel or finish historical processing before deleting its sources.", true));
  return held;
}

ApiResult<void> drop_recordings_from_batches(const BatchStore& store, std::span<const Uuid> recording_ids,
                                             const Clock& clock) {
  auto named = [&](const nlohmann::ordered_json& source) {
    if (!source.is_object() || !source.contains("recording_id") || !source["recording_id"].is_string()) return false;
    auto id = Uuid::parse(source["recording_id"].get<std::string>());
    return id && std::find(recording_ids.begin(), recording_ids.end(), *id) != recording_ids.end();
  };
  auto drop = [&](nlohmann::ordered_json& list, auto&& source_of) {
    if (!list.is_array()) return;
    nlohmann::ordered_json kept = nlohmann::ordered_json::array();
    for (auto& entry : list)
      if (!named(source_of(entry))) kept.push_back(std::move(entry));
    list = std::move(kept);
  };
  static const nlohmann::ordered_json kNone;
  for (auto& batch : TRY(load_batch_records(store.dir, clock))) {
    auto& doc = batch.document;
    drop(doc["items"], [](const nlohmann::ordered_json& item) -> const nlohmann::ordered_json& {
      return item.is_object() && item.contains("source") ? item["source"] : kNone;
    });
    if (doc.contains("request") && doc["request"].is_object() && doc["request"].contains("sources"))
      drop(doc["request"]["sources"],
           [](const nlohmann::ordered_json& source) -> const nlohmann::ordered_json& { return source; });
    if (doc["items"].empty()) {
      std::error_code ec;
      fs::remove(store.dir / batch_file_name(batch.id), ec);
      if (ec) return std::unexpected(storage_io_error(ec));
      continue;
    }
    TRY(save_batch_results(store, batch));
  }
  return {};
}

ApiResult<std::shared_ptr<BatchStore>> open_batch_store(std::filesystem::path dir,
                                                        std::shared_ptr<RecordingStore> recordings,
                                                        const Clock& clock) {
  auto store = std::make_shared<BatchStore>();
  store->dir = std::move(dir);
  store->recordings = std::move(recordings);
  TRY(ensure_store_dir(store->dir));
  TRY(sweep_temporary_files(store->dir));  // left by writes that a stop cut short
  for (auto& batch : TRY(load_batch_records(store->dir, clock)))
    if (pause_interrupted(batch)) TRY(save_batch_results(*store, batch));
  return store;
}

ApiResult<std::shared_ptr<BatchStore>> batch_store_for_request(const std::shared_ptr<JobRuntime>& runtime) {
  auto resolved = TRY(runtime_for_request(runtime));
  return resolved->batch_store();
}

Router batches_router(std::shared_ptr<JobRuntime>) { return Router(); }

}  // namespace quorin::api
