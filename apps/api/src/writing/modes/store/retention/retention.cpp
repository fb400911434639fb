#include "writing/modes/store/retention/retention.h"

#include "lib/store.h"
#include "writing/modes/store/captured/captured_mode.h"
#include "writing/modes/store/mode_store.h"
#include "writing/modes/store/speculative/drafts.h"

namespace quorin::api::modes {

namespace fs = std::filesystem;

namespace {

ApiResult<bool> folder_exists(const fs::path& path) {
  std::error_code ec;
  bool exists = fs::exists(path, ec);
  if (ec) return std::unexpected(storage_io_error(ec));
  return exists;
}

ApiResult<void> remove_file(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return std::unexpected(storage_io_error(ec));
  return {};
}

}  // namespace

ApiResult<void> delete_captured_mode(FileModeStore& store, const Uuid& recording_id) {
  remove_draft_slot(store, recording_id);
  const auto path = captured_mode_path(store.dir(), recording_id);
  TRY(remove_file(path));  // a missing file is no failure
  store.changes().raise();
  const auto captures = path.parent_path();
  if (!TRY(folder_exists(captures))) return {};
  const auto prefix = recording_id.str() + ".";
  std::vector<fs::path> leftovers;
  std::error_code ec;
  for (fs::directory_iterator it(captures, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (name.starts_with(prefix) && it->path().extension() == ".tmp") leftovers.push_back(it->path());
  }
  if (ec) return std::unexpected(storage_io_error(ec));
  for (const auto& file : leftovers) TRY(remove_file(file));
  return {};
}

ApiResult<void> discard_captured_mode(FileModeStore& store, const Uuid& recording_id) {
  auto held = store.lock();
  return delete_captured_mode(store, recording_id);
}

ApiResult<void> discard_recording_context(FileModeStore& store, const Uuid& recording_id,
                                          const std::vector<Uuid>& job_ids) {
  auto held = store.lock();
  std::vector<std::pair<fs::path, ProcessingAttempt>> records;
  std::vector<fs::path> leftovers;
  const auto& running = store.operations().running;
  for (const auto& job_id : job_ids) {
    const auto folder = store.dir() / job_id.str();
    if (!TRY(folder_exists(folder))) continue;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const auto& path = it->path();
      if (path.extension() == ".tmp") {
        leftovers.push_back(path);
      } else if (path.extension() == ".json") {
        auto record = TRY(read_store_record<ProcessingAttempt>(path));
        if (running.contains(record.id))
          return std::unexpected(ApiError::transient(ErrorCode::provider_unavailable,
                                                     "Wait for text processing to finish before discarding context."));
        records.emplace_back(path, std::move(record));
      }
    }
    if (ec) return std::unexpected(storage_io_error(ec));
  }
  // Nothing is written before every folder was examined, so a refusal changes nothing.
  for (auto& [path, record] : records) {
    if (!record.request_digest) record.request_digest = fingerprint_process_request(record.request);
    record.request.context = {};
    TRY(write_store_json(path, record));
  }
  for (const auto& file : leftovers) TRY(remove_file(file));
  return delete_captured_mode(store, recording_id);
}

ApiResult<void> remove_orphan_captured_modes(FileModeStore& store, const std::set<Uuid>& known) {
  auto held = store.lock();
  const auto captures = store.dir() / "captures";
  if (!TRY(folder_exists(captures))) return {};
  std::vector<fs::path> orphans;
  std::error_code ec;
  for (fs::directory_iterator it(captures, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& path = it->path();
    if (path.extension() != ".json") continue;
    auto id = Uuid::parse(path.stem().string());
    if (id && !known.contains(*id)) orphans.push_back(path);
  }
  if (ec) return std::unexpected(storage_io_error(ec));
  for (const auto& file : orphans) TRY(remove_file(file));
  return {};
}

}  // namespace quorin::api::modes
