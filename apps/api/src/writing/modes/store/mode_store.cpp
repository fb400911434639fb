#include "writing/modes/store/mode_store.h"

#include <mutex>
#include <random>
#include <unordered_set>

#include "jobs/job_store.h"
#include "latency/registry.h"
#include "lib/log.h"
#include "lib/store.h"
#include "writing/modes/records/settings_store.h"
#include "writing/modes/store/captured/captured_mode.h"
#include "writing/modes/store/captured/live_processing.h"
#include "writing/modes/store/speculative/drafts.h"

namespace quorin::api::modes {

namespace fs = std::filesystem;

namespace {

constexpr const char* kContextKeys[] = {"application", "selected_text", "clipboard"};

class Store final : public FileModeStore, public std::enable_shared_from_this<Store> {
 public:
  Store(fs::path dir, std::shared_ptr<JobStore> jobs, std::shared_ptr<CustomModelState> custom,
        std::shared_ptr<TextEngine> engine, const Clock& clock, RecognitionTimer& timer, ChangeSignal* local_changes,
        std::shared_ptr<LatencyRegistry> latency)
      : dir_(std::move(dir)),
        jobs_(std::move(jobs)),
        custom_(std::move(custom)),
        text_engine_(std::move(engine)),
        clock_(clock),
        timer_(timer),
        local_changes_(local_changes),
        latency_(latency ? std::move(latency) : std::make_shared<LatencyRegistry>()) {}

  const fs::path& dir() const override { return dir_; }
  Lock lock() override { return Lock(lock_); }
  ApiResult<Lock> ensure_mode_processing_idle() override {
    auto held = lock();
    if (!operations_.running.empty())
      return std::unexpected(ApiError::transient(ErrorCode::provider_unavailable,
                                                 "Wait for text processing to finish before deleting history."));
    return held;
  }
  void discard_speculative_drafts(const Lock&) override { clear_draft_slots(*this); }
  void offer_preview_text(const Uuid& recording_id, const std::string& text, const Vocabulary& vocabulary) override {
    offer_partial_text(shared_from_this(), recording_id, text, vocabulary);
  }
  void history_removed(const Lock&) override {
    std::lock_guard lock(index_m_);
    captured_.clear();
    settled_.clear();
  }

  ApiResult<std::optional<api::CapturedMode>> read_captured_mode(const Uuid& recording_id) override {
    auto found = TRY(modes::read_captured_mode(*this, recording_id));
    if (!found) {
      std::lock_guard lock(index_m_);
      captured_.erase(recording_id);
      return std::optional<api::CapturedMode>{};
    }
    return std::optional(api::CapturedMode{found->context_pending, std::string(mode_kind_name(found->profile.kind))});
  }

  ApiResult<void> process_captured_recording(const Job& job) override {
    TRY(modes::process_captured_recording(shared_from_this(), job.id));
    std::lock_guard lock(index_m_);
    settled_.insert(job.id);
    return {};
  }

  bool live_mode_settled(const Job& job) const override {
    std::lock_guard lock(index_m_);
    return settled_.contains(job.id) || !captured_.contains(job.request.recording_id);
  }

  ApiResult<api::ModeSettings> fetch_settings() override { return port_settings(TRY(fetch_mode_settings())); }

  ApiResult<api::ModeSettings> save_settings(const json::Value& submitted) override {
    auto document = read_mode_settings(submitted);
    if (!document) return std::unexpected(ApiError::permanent(ErrorCode::invalid_request, document.error()));
    return port_settings(TRY(save_mode_settings(std::move(*document))));
  }

  ChangeSignal& settings_saved() override { return settings_saved_; }
  ChangeSignal& changes() override { return changes_; }
  const CustomModelState& custom_models() const override { return *custom_; }
  std::shared_ptr<TextEngine> text_engine() const override { return text_engine_; }
  OperationTable& operations() override { return operations_; }
  DraftSlots& draft_slots() override { return drafts_; }
  PreviewSlots& preview_slots() override { return previews_; }
  ProcessingContext processing_context() const override { return {text_engine_, &clock_, &timer_}; }
  const Clock& clock() const override { return clock_; }
  JobStore* job_store() const override { return jobs_.get(); }
  LatencyRegistry& latency() const override { return *latency_; }

  ApiResult<ModeSettings> fetch_mode_settings() override {
    auto held = lock();
    return load_mode_settings(dir_, clock_);
  }

  ApiResult<ModeSettings> save_mode_settings(ModeSettings submitted) override {
    auto held = lock();
    auto saved = TRY(modes::save_mode_settings(dir_, clock_, *custom_, std::move(submitted)));
    if (local_changes_) local_changes_->raise();
    settings_saved_.raise();
    return saved;
  }

  // Settles what an earlier run left in the folder; see `open_mode_store`.
  ApiResult<void> sweep() {
    std::error_code ec;
    for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
      const auto name = it->path().filename().string();
      const bool captures = name == "captures";
      if (!captures && !Uuid::parse(name)) continue;
      auto status = it->symlink_status(ec);
      if (ec) return std::unexpected(storage_io_error(ec));
      if (status.type() != fs::file_type::directory) continue;
      TRY(sweep_folder(it->path(), captures));
    }
    if (ec) return std::unexpected(storage_io_error(ec));
    return {};
  }

  // Which recordings have a captured mode and which jobs have a mode folder, by one listing each.
  ApiResult<void> index() {
    captured_ = TRY(listed_ids(dir_ / "captures", ".json", fs::file_type::regular));
    settled_ = TRY(listed_ids(dir_, "", fs::file_type::directory));
    return {};
  }

 private:
  fs::path captured_path(const Uuid& id) const { return dir_ / "captures" / (id.str() + ".json"); }

  ApiResult<void> set_aside_captured(const fs::path& path) {
    if (!set_aside_damaged(path, clock_.now_ms())) return std::unexpected(mode_snapshot_unavailable_error());
    log::warn("Captured mode {} could not be read and was set aside.", path.filename().string());
    return {};
  }

  ApiResult<void> sweep_folder(const fs::path& folder, bool captures) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const auto& path = it->path();
      if (path.extension() == ".tmp") {
        // A leftover of an interrupted write: harmless where it stays, so a file that will not go
        // is noted and passed over.
        std::error_code rm;
        fs::remove(path, rm);
        if (rm && rm != std::errc::no_such_file_or_directory)
          log::warn("A temporary file in the modes folder could not be removed: {}", path.filename().string());
        continue;
      }
      if (captures || path.extension() != ".json") continue;
      TRY(settle_attempt(path));
    }
    if (ec) return std::unexpected(storage_io_error(ec));
    return {};
  }

  // A finished record keeps no captured context; its recording's captured context goes too.
  ApiResult<void> settle_attempt(const fs::path& path) {
    auto record = read_operation_record(path, clock_.now_ms());
    if (!record) {
      // One damaged record must not keep every later opening, and so every dictation, from working.
      log::warn("Mode record {} could not be read or set aside.", path.filename().string());
      return {};
    }
    if (!*record || (*record)->state.kind == AttemptState::Kind::pending) return {};
    auto& attempt = **record;
    if (!attempt.request_digest || attempt.request.context != ContextSnapshot{}) {
      forget_operation_context(attempt);
      TRY(write_store_json(path, attempt));
    }
    return erase_captured_context(attempt.id, attempt.job_id);
  }

 public:
  ApiResult<void> erase_captured_context(const Uuid& attempt_id, const Uuid& job_id) override {
    if (attempt_id != job_id || !jobs_) return {};
    auto job = ensure_job_exists(*jobs_, job_id);
    if (!job) {
      if (job.error().code == ErrorCode::recording_not_found) return {};
      return std::unexpected(job.error());
    }
    auto path = captured_path(job->request.recording_id);
    auto text = read_file(path);
    if (!text) {
      if (text.error() == std::errc::no_such_file_or_directory) return {};
      return std::unexpected(storage_io_error(text.error()));
    }
    auto value = json::parse_strict(*text);
    if (!value || !value->is_object() || !value->contains("context") || !(*value)["context"].is_object())
      return set_aside_captured(path);
    auto& captured = *value;
    auto pending = captured.find("context_pending");
    bool held = pending != captured.end() && *pending == true;
    for (const char* key : kContextKeys) {
      auto& text_value = captured["context"][key];
      held = held || (text_value.is_string() && !text_value.get_ref<const std::string&>().empty());
      text_value = "";
    }
    if (!held) return {};
    captured["context_erased"] = true;
    captured["context_pending"] = false;
    return write_store_json(path, captured);
  }

 private:
  static ApiResult<std::unordered_set<Uuid>> listed_ids(const fs::path& dir, std::string_view suffix,
                                                        fs::file_type type) {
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

  static ApiResult<api::ModeSettings> port_settings(const ModeSettings& settings) {
    api::ModeSettings out{settings.revision, settings.active, {}, to_value(settings)};
    for (const auto& profile : out.document["profiles"]) {
      auto port = api::ModeProfile::from_json(profile);
      if (!port) return std::unexpected(mode_store_unavailable_error());
      out.profiles.push_back(std::move(*port));
    }
    return out;
  }

  fs::path dir_;
  std::shared_ptr<JobStore> jobs_;
  std::shared_ptr<CustomModelState> custom_;
  std::shared_ptr<TextEngine> text_engine_;
  const Clock& clock_;
  RecognitionTimer& timer_;
  OperationTable operations_;
  DraftSlots drafts_{std::random_device{}()};
  PreviewSlots previews_{2};
  FifoMutex lock_;
  ChangeSignal changes_;
  ChangeSignal settings_saved_;
  ChangeSignal* local_changes_;
  std::shared_ptr<LatencyRegistry> latency_;
  mutable std::mutex index_m_;
  std::unordered_set<Uuid> captured_;
  std::unordered_set<Uuid> settled_;
};

}  // namespace

ApiResult<std::shared_ptr<FileModeStore>> open_mode_store(const ModeStoreSetup& setup,
                                                          std::shared_ptr<TextEngine> engine,
                                                          std::shared_ptr<CustomModelState> custom,
                                                          LocalTextSource local, ProviderKeyLookup keys,
                                                          TextBases bases) {
  if (!ensure_store_dir(setup.modes_dir)) return std::unexpected(storage_error());
  if (!custom) custom = load_custom_models(setup.modes_dir.parent_path() / "text-models.json", *setup.clock);
  if (!engine) {
    auto client = new_text_client(std::move(bases), custom, std::move(local), std::move(keys));
    if (setup.work_slots) client->attach_work_slots(*setup.work_slots);
    engine = std::move(client);
  }
  static SystemRecognitionTimer real_time;  // keeps no state, and outlives the runs a store abandons
  auto store = std::make_shared<Store>(setup.modes_dir, setup.jobs, std::move(custom), std::move(engine), *setup.clock,
                                       setup.timer ? *setup.timer : real_time, setup.changes, setup.latency);
  TRY(store->sweep());
  TRY(store->index());
  // Mode results and captured context count against the data folder's limits from now on.
  if (setup.budget) setup.budget->note_path(setup.modes_dir);
  return store;
}

ApiResult<std::shared_ptr<FileModeStore>> open_mode_store(const fs::path& modes_dir) {
  return open_mode_store(ModeStoreSetup{modes_dir, nullptr, &Clock::system()});
}

}  // namespace quorin::api::modes
