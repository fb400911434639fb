#include "fake_ports.h"

#include <algorithm>

namespace quorin::desktop::testing {

namespace {

api::ApiError refused(api::ErrorCode code, std::string message) {
  return api::ApiError::make(code, std::move(message), false);
}

}  // namespace

void FakeJobs::put(api::Job job) {
  std::lock_guard lock(m_);
  std::erase_if(jobs_, [&](const api::Job& j) { return j.id == job.id; });
  jobs_.push_back(std::move(job));
}

api::ApiResult<api::Job> FakeJobs::job(const Uuid& id) const {
  std::lock_guard lock(m_);
  auto it = std::ranges::find(jobs_, id, &api::Job::id);
  if (it == jobs_.end()) return std::unexpected(refused(api::ErrorCode::invalid_request, "Job not found."));
  return *it;
}

api::ApiResult<std::vector<api::Job>> FakeJobs::jobs() const {
  std::lock_guard lock(m_);
  return jobs_;
}

api::ApiResult<std::vector<api::Job>> FakeJobs::saved_jobs() const { return jobs(); }

void FakeRecordings::put(api::Recording recording) {
  std::lock_guard lock(m_);
  recordings_.insert_or_assign(recording.metadata.id, std::move(recording));
}

api::ApiResult<std::vector<api::Recording>> FakeRecordings::recordings() const {
  std::lock_guard lock(m_);
  std::vector<api::Recording> out;
  for (const auto& [id, recording] : recordings_) out.push_back(recording);
  return out;
}

api::ApiResult<api::Recording> FakeRecordings::recording(const Uuid& id) const {
  std::lock_guard lock(m_);
  auto it = recordings_.find(id);
  if (it == recordings_.end()) return std::unexpected(refused(api::ErrorCode::recording_not_found, "Not found."));
  return it->second;
}

bool FakeRecordings::has_prepared_audio(const Uuid& id) const {
  std::lock_guard lock(m_);
  return recordings_.contains(id);
}

api::ApiResult<void> FakeRecordings::import_recording(api::RecordingAudioSource source) const {
  std::lock_guard lock(m_);
  api::Recording recording;
  recording.metadata = std::move(source.metadata);
  recordings_.insert_or_assign(recording.metadata.id, std::move(recording));
  return {};
}

api::ApiResult<void> FakeRecordings::delete_recording(const Uuid& id) const {
  std::lock_guard lock(m_);
  recordings_.erase(id);
  return {};
}

api::ApiResult<api::DeletedHistory> FakeRecordings::delete_history() const {
  std::lock_guard lock(m_);
  api::DeletedHistory deleted{recordings_.size(), 0};
  recordings_.clear();
  return deleted;
}

api::ApiResult<void> FakeRecordings::clear_storage(std::span<const Uuid> recording_ids, bool) const {
  std::lock_guard lock(m_);
  for (const auto& id : recording_ids) recordings_.erase(id);
  return {};
}

api::ApiResult<StorageUsage> FakeRecordings::storage_usage(const std::filesystem::path&,
                                                           const std::filesystem::path&) const {
  return usage;
}

FakeModeSettings::FakeModeSettings(api::ModeSettings settings) : settings_(std::move(settings)) {}

std::uint64_t FakeModeSettings::saves() const {
  std::lock_guard lock(m_);
  return saves_;
}

api::ApiResult<api::ModeSettings> FakeModeSettings::mode_settings() const {
  std::lock_guard lock(m_);
  return settings_;
}

std::expected<api::ModeSettings, std::string> FakeModeSettings::read_mode_settings(const json::Value& value) const {
  if (!value.is_object() || !value.contains("active") || !value.contains("profiles") || !value["profiles"].is_array() ||
      !value["active"].is_string())
    return std::unexpected("not a modes document");
  api::ModeSettings read{value.value("revision", std::uint64_t{1}), value["active"].get<std::string>(), {}, value};
  for (const auto& item : value["profiles"]) read.profiles.push_back(TRY(api::ModeProfile::from_json(item)));
  return read;
}

api::ApiResult<api::ModeSettings> FakeModeSettings::save_mode_settings(const json::Value& value) const {
  auto read = read_mode_settings(value);
  if (!read) return std::unexpected(refused(api::ErrorCode::invalid_request, read.error()));
  {
    std::lock_guard lock(m_);
    read->revision = settings_.revision + 1;
    settings_ = std::move(*read);
    ++saves_;
  }
  saved_.notify_all();
  return mode_settings();
}

std::vector<bool> FakeModeSettings::modes_ready(const api::ModeSettings& modes) const {
  std::lock_guard lock(m_);
  std::vector<bool> ready;
  for (const auto& p : modes.profiles)
    ready.push_back(p.kind == api::ModeKind::regular || std::ranges::find(ready_, p.id) != ready_.end());
  return ready;
}

void FakeModeSettings::set_ready(std::vector<std::string> ids) {
  std::lock_guard lock(m_);
  ready_ = std::move(ids);
}

std::uint64_t FakeModeSettings::wait_mode_settings_saved(std::uint64_t seen, std::stop_token stop,
                                                         std::optional<std::chrono::milliseconds> timeout) const {
  std::unique_lock lock(m_);
  auto moved = [&] { return saves_ != seen; };
  if (timeout)
    saved_.wait_for(lock, stop, *timeout, moved);
  else
    saved_.wait(lock, stop, moved);
  return saves_;
}

std::map<Uuid, bool> FakeCapturedModes::snapshots() const {
  std::lock_guard lock(m_);
  return snapshots_;
}

std::vector<std::pair<Uuid, std::string>> FakeCapturedModes::offered() const {
  std::lock_guard lock(m_);
  return offered_;
}

std::set<Uuid> FakeCapturedModes::stopped() const {
  std::lock_guard lock(m_);
  return stopped_;
}

api::ApiResult<bool> FakeCapturedModes::save_mode_snapshot(const Uuid& recording_id, const api::ModeProfile&,
                                                           bool context_pending) const {
  std::lock_guard lock(m_);
  return snapshots_.emplace(recording_id, context_pending).second;
}

api::ApiResult<bool> FakeCapturedModes::write_captured_mode(const Uuid& recording_id,
                                                            std::optional<api::ContextSnapshot> context) const {
  std::lock_guard lock(m_);
  auto it = snapshots_.find(recording_id);
  if (it == snapshots_.end() || !it->second) return false;
  if (context)
    it->second = false;
  else
    snapshots_.erase(it);
  return true;
}

api::ApiResult<void> FakeCapturedModes::discard_captured_mode(const Uuid& recording_id) const {
  std::lock_guard lock(m_);
  snapshots_.erase(recording_id);
  return {};
}

void FakeCapturedModes::offer_preview_text(const Uuid& recording_id, const std::string& text,
                                           const api::Vocabulary&) const {
  std::lock_guard lock(m_);
  offered_.emplace_back(recording_id, text);
}

void FakeCapturedModes::mark_capture_stopped(const Uuid& recording_id) const {
  std::lock_guard lock(m_);
  stopped_.insert(recording_id);
}

void FakeCapturedModes::discard_draft_slot(const Uuid&) const {}

std::expected<void, std::string> FakeCapturedModes::discard_mode_data(const Uuid& recording_id,
                                                                      const std::vector<Uuid>&) const {
  std::lock_guard lock(m_);
  snapshots_.erase(recording_id);
  return {};
}

void FakeDelivery::set_state(const Uuid& job_id, api::DeliveryState state) {
  std::lock_guard lock(m_);
  states_.insert_or_assign(job_id, std::move(state));
}

std::vector<std::pair<Uuid, api::DeliveryFacts>> FakeDelivery::receipts() const {
  std::lock_guard lock(m_);
  return receipts_;
}

api::ApiResult<api::DeliveryState> FakeDelivery::delivery_state(const Uuid& job_id) const {
  std::lock_guard lock(m_);
  auto it = states_.find(job_id);
  return it == states_.end() ? api::DeliveryState{} : it->second;
}

api::ApiResult<api::DeliveryText> FakeDelivery::await_delivery_text(
    const Uuid& job_id, std::optional<std::chrono::steady_clock::time_point>) const {
  auto state = TRY(delivery_state(job_id));
  if (!state.live || state.live->state != api::LiveAttempt::State::succeeded)
    return std::unexpected(refused(api::ErrorCode::invalid_request, "No delivery text."));
  return api::DeliveryText{state.live->text, state.live->original_used, state.live->fallback_used,
                           state.live->selected_model, std::nullopt};
}

api::ApiResult<void> FakeDelivery::record_delivery_receipt(const Uuid& job_id, const api::DeliveryFacts& facts) const {
  std::lock_guard lock(m_);
  auto it = states_.find(job_id);
  if (it == states_.end() || !it->second.live) return {};  // no live attempt: no receipt
  receipts_.emplace_back(job_id, facts);
  return {};
}

api::ApiResult<std::string> FakeLocalSpeech::preview(const api::RecordingAudioSource&,
                                                     const api::TranscriptionOptions&) const {
  if (!provider) return std::unexpected(refused(api::ErrorCode::provider_unavailable, "No local provider."));
  return text;
}

api::ApiResult<void> FakeLocalSpeech::finish_recording_ahead(const api::RecordingAudioSource&,
                                                             const api::TranscriptionOptions&) const {
  if (!provider) return std::unexpected(refused(api::ErrorCode::provider_unavailable, "No local provider."));
  return {};
}

api::TranscriptionOptions FakeSettings::transcription() const {
  std::lock_guard lock(m_);
  return options_;
}

api::ApiResult<void> FakeSettings::save_transcription(api::TranscriptionOptions options) const {
  std::lock_guard lock(m_);
  options_ = std::move(options);
  return {};
}

std::optional<json::Value> FakeLocalEngine::readiness() const {
  if (known.empty()) return std::nullopt;
  return json::Value{{"worker", "idle"}, {"weights", "installed"}};
}

LocalModel FakeLocalEngine::model(std::string_view id) const {
  if (known.empty()) return LocalModel::no_engine;
  return known.contains(std::string(id)) ? LocalModel::known : LocalModel::unknown;
}

api::ApiResult<void> FakeLocalEngine::import_model(std::string_view id, const std::filesystem::path&) const {
  if (model(id) != LocalModel::known)
    return std::unexpected(refused(api::ErrorCode::invalid_request, "Unknown model."));
  return {};
}

std::function<void()> FakeLocalEngine::hold() const {
  if (known.empty()) return {};
  ++*holds_;
  return [holds = holds_] { --*holds; };
}

std::vector<std::string> FakeLatency::marks(const Uuid& id) const {
  std::lock_guard lock(m_);
  auto it = marks_.find(id);
  return it == marks_.end() ? std::vector<std::string>{} : it->second;
}

void FakeLatency::mark(const Uuid& id, api::LatencyName name) const {
  std::lock_guard lock(m_);
  marks_[id].emplace_back(name.view());
}

void FakeLatency::start_attempt(const Uuid& id, api::LatencyName name, std::chrono::steady_clock::time_point) const {
  mark(id, name);
}

void FakeLatency::start_from_wall_clock(const Uuid& id, api::LatencyName name, double) const { mark(id, name); }

json::Value FakeLatency::delivery_report(const Uuid& id) const {
  json::Value out = json::Value::array();
  for (const auto& name : marks(id)) out.push_back(name);
  return out;
}

}  // namespace quorin::desktop::testing
