#include "fake_ports.h"

#include <algorithm>

namespace quorin::desktop::testing {

namespace {

api::ApiError refused(api::ErrorCode code, std::string message) {
  return api::ApiError::permanent(code, std::move(message));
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
    const Uuid& job_id, std::optional<std::chrono::steady_clock::time_point>, std::stop_token) const {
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

FakeHistory::Account& FakeHistory::of(const AccountKey& account) {
  return accounts[account.project_id + "/" + account.uid];
}

HistoryResult<void> FakeHistory::store_ok() const {
  if (failing) return std::unexpected(RemoteError::storage_failed);
  return {};
}

std::uint64_t FakeHistory::account_slot(const AccountKey& account) {
  std::lock_guard l(m_);
  return of(account).slot;
}

HistoryResult<void> FakeHistory::unjoin(const AccountKey& account) {
  std::lock_guard l(m_);
  auto& a = of(account);
  ++a.slot;
  TRY(store_ok());
  a.joined = false;
  a.preview.reset();
  return {};
}

HistoryResult<HistoryStatus> FakeHistory::status(const AccountKey& account) {
  std::lock_guard l(m_);
  TRY(store_ok());
  auto& a = of(account);
  HistoryStatus status;
  status.joined = a.joined;
  status.pending = a.pending;
  status.copies = a.rows.size();
  status.set_aside = a.set_aside;
  return status;
}

HistoryResult<void> FakeHistory::dismiss_set_aside(const AccountKey& account) {
  std::lock_guard l(m_);
  TRY(store_ok());
  of(account).set_aside = 0;
  return {};
}

std::optional<std::pair<bool, std::uint64_t>> FakeHistory::pending(const AccountKey& account) {
  std::lock_guard l(m_);
  if (failing) return std::nullopt;
  auto& a = of(account);
  return std::pair{a.joined, a.pending};
}

std::expected<void, CollectFailure> FakeHistory::collect_candidates() {
  std::lock_guard l(m_);
  ++collections;
  if (failing) return std::unexpected(RemoteError::storage_failed);
  return {};
}

HistoryResult<void> FakeHistory::run_pass(const AccountKey& account, const HistoryCloud&) {
  std::lock_guard l(m_);
  ++passes;
  TRY(store_ok());
  if (pass_error) return std::unexpected(*pass_error);
  of(account).pending = 0;
  return {};
}

HistoryResult<HistoryPreview> FakeHistory::preview(const AccountKey& account, const HistoryCloud&, HistoryMode mode) {
  std::lock_guard l(m_);
  TRY(store_ok());
  auto& a = of(account);
  a.preview = Uuid::generate_v4();
  HistoryPreview preview;
  preview.id = *a.preview;
  preview.mode = mode;
  preview.trust = api::account_sync::kTrustLabel;
  return preview;
}

HistoryResult<void> FakeHistory::confirm(const AccountKey& account, const HistoryCloud&, const Uuid& id,
                                         const std::string& trust) {
  std::lock_guard l(m_);
  TRY(store_ok());
  auto& a = of(account);
  if (a.preview != id || trust != "firebase-service-readable-v1")
    return std::unexpected(RemoteError::permission_denied);
  a.preview.reset();
  a.joined = true;
  return {};
}

HistoryResult<void> FakeHistory::turn_off(const AccountKey& account, const HistoryCloud&) {
  std::lock_guard l(m_);
  auto& a = of(account);
  ++a.slot;
  TRY(store_ok());
  a.joined = false;
  a.pending = 0;
  return {};
}

namespace {
TranscriptPage page_of(const std::map<Uuid, std::string>& rows, const std::optional<Uuid>& after) {
  TranscriptPage page;
  auto it = after ? rows.upper_bound(*after) : rows.begin();
  for (; it != rows.end() && page.records.size() < 20; ++it) {
    page.records.push_back({{"id", it->first.str()}, {"text", it->second}});
    if (page.records.size() == 20) page.next = it->first;
  }
  return page;
}
}  // namespace

HistoryResult<TranscriptPage> FakeHistory::page(const AccountKey* account, const std::optional<Uuid>& after) {
  std::lock_guard l(m_);
  TRY(store_ok());
  return page_of(account ? of(*account).rows : kept, after);
}

HistoryResult<TranscriptPage> FakeHistory::restore_page(const AccountKey& account, const HistoryCloud&,
                                                        const std::optional<Uuid>& after) {
  std::lock_guard l(m_);
  TRY(store_ok());
  return page_of(of(account).rows, after);
}

HistoryResult<Uuid> FakeHistory::edit(const AccountKey& account, const Uuid& parent, const std::string& text) {
  std::lock_guard l(m_);
  TRY(store_ok());
  auto& a = of(account);
  if (!a.joined) return std::unexpected(RemoteError::permission_denied);
  if (!a.rows.contains(parent)) return std::unexpected(RemoteError::invalid_response);
  auto id = Uuid::generate_v4();
  a.rows[id] = text;
  ++a.pending;
  return id;
}

HistoryResult<void> FakeHistory::remove(const AccountKey& account, const Uuid& id) {
  std::lock_guard l(m_);
  TRY(store_ok());
  auto& a = of(account);
  if (!a.joined) return std::unexpected(RemoteError::permission_denied);
  if (!a.rows.erase(id)) return std::unexpected(RemoteError::invalid_response);
  ++a.pending;
  return {};
}

void FakeHistory::account_changed(const AccountKey& account) {
  std::lock_guard l(m_);
  ++of(account).slot;
}

HistoryResult<std::pair<std::uint64_t, std::uint64_t>> FakeHistory::local_copy_counts(const AccountKey& account) {
  std::lock_guard l(m_);
  TRY(store_ok());
  auto& a = of(account);
  return std::pair<std::uint64_t, std::uint64_t>{a.rows.size(), a.pending};
}

HistoryResult<void> FakeHistory::keep_local_copy(const AccountKey& account) {
  std::lock_guard l(m_);
  TRY(store_ok());
  for (const auto& [id, text] : of(account).rows) kept[id] = text;
  return {};
}

HistoryResult<void> FakeHistory::remove_local_copy(const AccountKey& account) {
  std::lock_guard l(m_);
  auto& a = of(account);
  ++a.slot;
  TRY(store_ok());
  a.joined = false;
  a.rows.clear();
  return {};
}

HistoryResult<void> FakeHistory::transcripts_deleted(const AccountKey& account, bool everywhere) {
  std::lock_guard l(m_);
  auto& a = of(account);
  ++a.slot;
  TRY(store_ok());
  a.joined = false;
  a.pending = 0;
  if (everywhere) a.rows.clear();
  return {};
}

HistoryResult<void> FakeHistory::remove_copies_before(std::uint64_t cutoff_ms) {
  std::lock_guard l(m_);
  cleared_before.push_back(cutoff_ms);
  return store_ok();
}

namespace {
std::unexpected<std::string> unavailable() { return std::unexpected(std::string("unavailable")); }
}  // namespace

std::expected<PortableStatus, std::string> FakePortable::portable_status(const std::optional<AccountKey>&) {
  return unavailable();
}
std::expected<std::string, std::string> FakePortable::portable_export() { return unavailable(); }
std::expected<ImportPreview, std::string> FakePortable::portable_preview(std::string_view,
                                                                         const std::vector<std::string>&, bool) {
  return unavailable();
}
std::expected<ImportReceipt, std::string> FakePortable::portable_apply(const Uuid&, const ImportChoices&) {
  return unavailable();
}
std::expected<void, std::string> FakePortable::portable_discard(const Uuid&) { return unavailable(); }
std::expected<ImportReceipt, std::string> FakePortable::portable_rollback(const Uuid&, const Uuid&, std::uint64_t) {
  return unavailable();
}
std::expected<void, std::string> FakePortable::portable_theme(const std::string&, const std::string&) {
  return unavailable();
}

void FakeSync::Counter::raise() {
  {
    std::lock_guard l(m);
    ++value;
  }
  cv.notify_all();
}

std::uint64_t FakeSync::Counter::get() const {
  std::lock_guard l(m);
  return value;
}

std::uint64_t FakeSync::Counter::wait(std::uint64_t seen, std::stop_token stop) {
  std::unique_lock l(m);
  cv.wait(l, stop, [&] { return value != seen; });
  return value;
}

SyncStep FakeSync::account_step(const AccountKey& account, api::account_sync::SyncRemote&,
                                const std::function<bool()>&) {
  if (during_step) during_step();
  std::lock_guard l(m);
  steps.push_back(account);
  return answer;
}

void FakeSync::signed_out(const AccountKey& account) {
  std::lock_guard l(m);
  signed_out_accounts.push_back(account);
}

namespace {

using api::account_sync::AccountDocument;
using api::account_sync::RemoteError;
using api::account_sync::RemoteResult;

class FakeDocumentRemote final : public api::account_sync::SyncRemote {
 public:
  FakeDocumentRemote(std::shared_ptr<FakeDocumentStore::Shared> state, std::string account, std::string uid,
                     std::function<bool()> still_current)
      : state_(std::move(state)),
        account_(std::move(account)),
        uid_(std::move(uid)),
        still_current_(std::move(still_current)) {}

  RemoteResult<std::optional<AccountDocument>> get_account_document() override {
    TRY(current());
    std::lock_guard l(state_->m);
    auto it = state_->documents.find(account_);
    if (it == state_->documents.end()) return std::optional<AccountDocument>{};
    return std::optional(it->second);
  }
  RemoteResult<AccountDocument> write_consent() override {
    TRY(current());
    std::lock_guard l(state_->m);
    auto [it, made] = state_->documents.try_emplace(account_);
    if (made) {
      auto& c = it->second.consent;
      it->second.active = true;
      c.binding = {uid_, 1};
      c.settings = c.dictionary = {false, 1};
      c.transcripts = {{"enabled", false}, {"generation", std::uint64_t{1}}, {"history", {{"mode", "off"}}}};
    }
    return it->second;
  }
  RemoteResult<std::optional<AccountDocument>> write_consent_checked(
      const api::account_sync::Consent& consent) override {
    TRY(current());
    std::lock_guard l(state_->m);
    auto it = state_->documents.find(account_);
    if (it == state_->documents.end()) return std::unexpected(RemoteError::permission_denied);
    if (consent.revision != it->second.consent.revision + 1) return std::optional<AccountDocument>{};
    it->second.consent = consent;
    return std::optional(it->second);
  }
  RemoteResult<std::vector<api::account_sync::SyncedRecord>> query_records() override {
    TRY(current());
    std::lock_guard l(state_->m);
    return state_->records;
  }
  RemoteResult<api::account_sync::CloudTranscriptPage> query_transcripts(const std::optional<Uuid>&) override {
    TRY(current());
    return api::account_sync::CloudTranscriptPage{};
  }
  RemoteResult<api::account_sync::PushOutcome> push_changes(const api::account_sync::RecordEnvelope&) override {
    TRY(current());
    return std::unexpected(RemoteError::offline);
  }

 private:
  RemoteResult<void> current() const {
    if (still_current_ && !still_current_()) return std::unexpected(RemoteError::superseded);
    return {};
  }
  std::shared_ptr<FakeDocumentStore::Shared> state_;
  std::string account_, uid_;
  std::function<bool()> still_current_;
};

}  // namespace

std::unique_ptr<api::account_sync::SyncRemote> FakeDocumentStore::connect(const std::string& base_url,
                                                                          const std::string& project_id,
                                                                          const std::string& uid, std::string,
                                                                          std::function<bool()> still_current) const {
  auto account = project_id + "/" + uid;
  {
    std::lock_guard l(state->m);
    state->connected.push_back(base_url + " " + account);
  }
  return std::make_unique<FakeDocumentRemote>(state, std::move(account), uid, std::move(still_current));
}

}  // namespace quorin::desktop::testing
