#include "jobs/mode_ports.h"

#include <unordered_set>

#include "jobs/job_loading.h"
#include "lib/json.h"
#include "lib/log.h"
#include "lib/store.h"

namespace quorin::api {

namespace fs = std::filesystem;

namespace {

ApiError mode_processing_unavailable() {
  return ApiError::make(ErrorCode::provider_unavailable,
                        "Writing modes are not available in this build; the raw transcript is retained.", true);
}

class BasicModeStore final : public ModeStore {
 public:
  BasicModeStore(fs::path dir, std::unordered_set<Uuid> captured, std::unordered_set<Uuid> settled, const Clock& clock)
      : dir_(std::move(dir)), captured_(std::move(captured)), settled_(std::move(settled)), clock_(clock) {}

  const fs::path& dir() const override { return dir_; }

  Lock lock() override { return Lock(lock_); }
  ApiResult<Lock> ensure_mode_processing_idle() override { return lock(); }
  void discard_speculative_drafts(const Lock&) override {}
  void history_removed(const Lock&) override {
    std::lock_guard lock(index_m_);
    captured_.clear();
    settled_.clear();
  }

  ApiResult<std::optional<CapturedMode>> read_captured_mode(const Uuid& recording_id) override {
    auto path = dir_ / "captures" / (recording_id.str() + ".json");
    auto text = read_file(path);
    if (!text) {
      if (text.error() == std::errc::no_such_file_or_directory) return std::optional<CapturedMode>{};
      return std::unexpected(mode_snapshot_unavailable_error());
    }
    auto value = json::parse_strict(*text);
    const json::Value* pending =
        value && value->is_object() && value->contains("context_pending") ? &(*value)["context_pending"] : nullptr;
    if (!pending || !pending->is_boolean()) {
      // A damaged snapshot is kept beside and counts as none.
      if (!set_aside_damaged(path, clock_.now_ms())) return std::unexpected(mode_snapshot_unavailable_error());
      log::warn("Captured mode {} could not be read and was set aside.", path.filename().string());
      std::lock_guard lock(index_m_);
      captured_.erase(recording_id);
      return std::optional<CapturedMode>{};
    }
    CapturedMode captured{pending->get<bool>(), {}};
    const auto& profile = (*value)["profile"];
    if (profile.is_object() && profile.contains("kind") && profile["kind"].is_string())
      captured.kind = profile["kind"].get<std::string>();
    return std::optional<CapturedMode>(std::move(captured));
  }

  ApiResult<void> process_captured_recording(const Job& job) override {
    auto captured = TRY(read_captured_mode(job.request.recording_id));
    if (!captured) return {};  // nothing was captured, so there is nothing to apply
    if (captured->types_what_was_said()) {
      std::lock_guard lock(index_m_);
      settled_.insert(job.id);
      return {};
    }
    return std::unexpected(mode_processing_unavailable());
  }

  bool live_mode_settled(const Job& job) const override {
    std::lock_guard lock(index_m_);
    return settled_.contains(job.id) || !captured_.contains(job.request.recording_id);
  }

 private:
  fs::path dir_;
  FifoMutex lock_;
  mutable std::mutex index_m_;
  std::unordered_set<Uuid> captured_;
  std::unordered_set<Uuid> settled_;
  const Clock& clock_;
};

// The UUIDs named by the entries of a folder: "<uuid><suffix>" files or "<uuid>" folders.
ApiResult<std::unordered_set<Uuid>> listed_ids(const fs::path& dir, std::string_view suffix, fs::file_type type) {
  std::unordered_set<Uuid> ids;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec == std::errc::no_such_file_or_directory) return ids;
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    auto name = it->path().filename().string();
    if (!name.ends_with(suffix)) continue;
    auto id = Uuid::parse(std::string_view(name).substr(0, name.size() - suffix.size()));
    if (!id) continue;
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() == type) ids.insert(*id);
  }
  if (ec) return std::unexpected(mode_store_unavailable_error());
  return ids;
}

}  // namespace

ApiError mode_store_unavailable_error() {
  return ApiError::make(ErrorCode::storage_failed,
                        "Mode storage is unavailable. Existing recordings and transcripts are retained.", true);
}

ApiError mode_snapshot_unavailable_error() {
  return ApiError::make(ErrorCode::storage_failed,
                        "Mode snapshot storage is unavailable. Saved audio and transcripts are retained.", true);
}

ApiResult<std::shared_ptr<ModeStore>> open_basic_mode_store(const fs::path& modes_dir, const Clock& clock) {
  if (!ensure_store_dir(modes_dir)) return std::unexpected(mode_store_unavailable_error());
  auto captured = TRY(listed_ids(modes_dir / "captures", ".json", fs::file_type::regular));
  auto settled = TRY(listed_ids(modes_dir, "", fs::file_type::directory));
  return std::make_shared<BasicModeStore>(modes_dir, std::move(captured), std::move(settled), clock);
}

}  // namespace quorin::api
