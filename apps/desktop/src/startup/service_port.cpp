#include "startup/service_port.h"

#include <system_error>
#include <thread>
#include <variant>

#include "jobs/job_loading.h"
#include "jobs/job_store.h"
#include "jobs/runtime.h"
#include "jobs/service_context.h"
#include "latency/finishing.h"
#include "latency/registry.h"
#include "lib/store.h"
#include "local_stt/client.h"
#include "local_stt/managed.h"
#include "local_stt/preview_routes.h"
#include "local_stt/records.h"
#include "providers/keys.h"
#include "providers/speech_provider.h"
#include "recordings/store.h"
#include "setup/report.h"
#include "setup/settings.h"
#include "vocabulary/apply.h"
#include "writing/local_text/state.h"
#include "writing/modes/records/document.h"
#include "writing/modes/store/captured/captured_mode.h"
#include "writing/modes/store/captured/delivery.h"
#include "writing/modes/store/mode_store.h"
#include "writing/modes/store/retention/retention.h"
#include "writing/modes/store/speculative/drafts.h"

namespace quorin::desktop {

namespace fs = std::filesystem;

namespace {

// The mode store with its captured modes; unavailable when the parts have none.
api::ApiResult<std::shared_ptr<api::modes::FileModeStore>> file_modes(const ServiceParts& parts) {
  if (!parts.writing_modes) return std::unexpected(api::mode_store_unavailable_error());
  return parts.writing_modes();
}

json::Value selection_value(const std::optional<api::ModelSelection>& selection) {
  if (!selection) return nullptr;
  json::Writer w;
  selection->write(w);
  return json::Value::parse(w.str());
}

api::LiveAttempt live_attempt_view(const api::modes::ProcessingAttempt& a) {
  using Kind = api::modes::AttemptState::Kind;
  api::LiveAttempt view;
  view.id = a.id.str();
  view.kind = std::string(api::mode_kind_name(a.profile.kind));
  view.state = a.state.kind == Kind::succeeded ? api::LiveAttempt::State::succeeded
               : a.state.kind == Kind::failed  ? api::LiveAttempt::State::failed
                                               : api::LiveAttempt::State::pending;
  view.text = a.state.text;
  view.original_used = a.diagnostics.original_used;
  view.fallback_used = a.diagnostics.fallback_used;
  view.selected_model = selection_value(a.diagnostics.selected_model);
  return view;
}

api::ApiError missing(std::string_view what) {
  return api::ApiError::make(api::ErrorCode::storage_failed, std::string(what) + " unavailable.", false);
}

}  // namespace

ServicePort::ServicePort(std::shared_ptr<const ServiceParts> parts) : parts_(std::move(parts)) {}

api::ApiResult<api::Job> ServicePort::job(const Uuid& id) const {
  if (!parts_->jobs) return std::unexpected(missing("Saved jobs"));
  return api::ensure_job_exists(*parts_->jobs, id);
}

api::ApiResult<std::vector<api::Job>> ServicePort::jobs() const {
  if (!parts_->jobs) return std::unexpected(missing("Saved jobs"));
  return api::collect_jobs(*parts_->jobs);
}

api::ApiResult<std::vector<api::Job>> ServicePort::saved_jobs() const {
  if (!parts_->jobs) return std::unexpected(missing("Saved jobs"));
  return api::load_job_records(parts_->jobs->jobs_dir, *parts_->clock);
}

api::ApiResult<std::vector<api::Recording>> ServicePort::recordings() const {
  if (!parts_->recordings) return std::unexpected(missing("Saved recordings"));
  return api::list_stored_recordings(parts_->recordings->recordings_root, *parts_->clock);
}

api::ApiResult<api::Recording> ServicePort::recording(const Uuid& id) const {
  if (!parts_->recordings) return std::unexpected(missing("Saved recordings"));
  return api::load_stored_recording(*parts_->recordings, id);
}

bool ServicePort::has_prepared_audio(const Uuid& id) const {
  return parts_->recordings && api::load_prepared_audio(*parts_->recordings, id).has_value();
}

std::uint64_t ServicePort::max_upload_bytes() const {
  return parts_->recordings ? parts_->recordings->max_upload_bytes : 0;
}

api::ApiResult<void> ServicePort::import_recording(api::RecordingAudioSource source) const {
  if (!parts_->recordings) return std::unexpected(missing("Saved recordings"));
  TRY(api::import_native_recording(*parts_->recordings, std::move(source)));
  return {};
}

api::ApiResult<void> ServicePort::delete_recording(const Uuid& id) const {
  auto stored = recording(id);
  if (!stored) {
    if (stored.error().code == api::ErrorCode::recording_not_found) return {};
    return std::unexpected(stored.error());
  }
  auto& jobs = *parts_->jobs;
  auto held = api::lock_indexes(jobs);
  auto records = TRY(api::load_job_records(jobs.jobs_dir, *parts_->clock));
  for (const auto& job : records)
    if (job.request.recording_id == id && job.status.is_pending())
      return std::unexpected(
          api::ApiError::make(api::ErrorCode::invalid_request, "A job of the recording is pending.", true));
  auto deleted = api::delete_recording(*parts_->recordings, id);
  api::bump_job_revision(jobs);
  return deleted;
}

api::ApiResult<api::DeletedHistory> ServicePort::delete_history() const { return parts_->delete_history(); }

api::ApiResult<void> ServicePort::clear_storage(std::span<const Uuid> recording_ids, bool history) const {
  return parts_->clear_storage(recording_ids, history);
}

api::ApiResult<StorageUsage> ServicePort::storage_usage(const fs::path& models, const fs::path& state) const {
  if (!parts_->recordings) return std::unexpected(missing("Saved recordings"));
  const auto& store = *parts_->recordings;
  const fs::path& data = store.data_folder;
  auto scan = TRY(api::measure_storage_usage({data, models, state}, data));
  StorageUsage usage;
  usage.audio_bytes = scan.audio_bytes;
  usage.data_bytes = scan.at(data).bytes;
  usage.data_limit_bytes =
      store.budget ? store.budget->limits().device_storage_bytes : api::Limits{}.device_storage_bytes;
  usage.models_bytes = scan.at(models).bytes;
  usage.state_bytes = scan.at(state).bytes;
  return usage;
}

api::ApiResult<void> ServicePort::open_modes() const {
  TRY(parts_->mode_store());
  return {};
}

api::ApiResult<api::ModeSettings> ServicePort::mode_settings() const {
  return TRY(parts_->mode_store())->fetch_settings();
}

std::expected<api::ModeSettings, std::string> ServicePort::read_mode_settings(const json::Value& settings) const {
  auto document = TRY(api::modes::read_mode_settings(settings));
  api::ModeSettings modes{document.revision, document.active, {}, api::modes::to_value(document)};
  for (const auto& item : modes.document["profiles"]) modes.profiles.push_back(TRY(api::ModeProfile::from_json(item)));
  return modes;
}

api::ApiResult<api::ModeSettings> ServicePort::save_mode_settings(const json::Value& settings) const {
  return TRY(parts_->mode_store())->save_settings(settings);
}

std::uint64_t ServicePort::wait_mode_settings_saved(std::uint64_t seen, std::stop_token stop,
                                                    std::optional<std::chrono::milliseconds> timeout) const {
  auto store = parts_->mode_store();
  if (!store) {
    std::this_thread::sleep_for(timeout.value_or(std::chrono::seconds(1)));  // the store opens on a later try
    return seen;
  }
  return (*store)->settings_saved().wait_past(seen, std::move(stop), timeout);
}

api::ApiResult<bool> ServicePort::save_mode_snapshot(const Uuid& recording_id, const api::ModeProfile& profile,
                                                     bool context_pending) const {
  auto store = TRY(file_modes(*parts_));
  auto read = api::modes::read_mode_profile(profile.document);
  if (!read) return std::unexpected(api::ApiError::make(api::ErrorCode::invalid_request, read.error(), false));
  auto saved = TRY(api::modes::save_mode_snapshot(*store, std::move(*read), {}, recording_id, context_pending));
  return saved.created;
}

api::ApiResult<bool> ServicePort::write_captured_mode(const Uuid& recording_id,
                                                      std::optional<api::ContextSnapshot> context) const {
  std::optional<api::modes::ContextSnapshot> given;
  if (context) given = api::modes::ContextSnapshot{context->application, context->selected_text, context->clipboard};
  return api::modes::write_captured_mode(*TRY(file_modes(*parts_)), recording_id, std::move(given));
}

api::ApiResult<void> ServicePort::discard_captured_mode(const Uuid& recording_id) const {
  return api::modes::discard_captured_mode(*TRY(file_modes(*parts_)), recording_id);
}

void ServicePort::offer_preview_text(const Uuid& recording_id, const std::string& text,
                                     const api::Vocabulary& vocabulary) const {
  if (auto store = parts_->mode_store()) (*store)->offer_preview_text(recording_id, text, vocabulary);
}

void ServicePort::mark_capture_stopped(const Uuid& recording_id) const {
  if (auto store = file_modes(*parts_)) api::modes::mark_capture_stopped(*store, recording_id);
}

void ServicePort::discard_draft_slot(const Uuid& recording_id) const {
  if (auto store = file_modes(*parts_)) api::modes::discard_draft_slot(**store, recording_id);
}

api::ApiResult<api::DeliveryState> ServicePort::delivery_state(const Uuid& job_id) const {
  auto live = TRY(api::modes::read_live_processing(*TRY(file_modes(*parts_)), job_id));
  api::DeliveryState state{live.bound, std::nullopt};
  if (live.attempt) state.live = live_attempt_view(*live.attempt);
  return state;
}

api::ApiResult<api::DeliveryText> ServicePort::await_delivery_text(
    const Uuid& job_id, std::optional<std::chrono::steady_clock::time_point> deadline) const {
  auto result = TRY(api::modes::await_delivery_text(TRY(file_modes(*parts_)), job_id, deadline));
  return api::DeliveryText{std::move(result.text), result.original_used, result.fallback_used,
                           selection_value(result.selected_model), std::move(result.notice)};
}

api::ApiResult<void> ServicePort::record_delivery_receipt(const Uuid& job_id, const api::DeliveryFacts& facts) const {
  return api::modes::record_delivery_receipt(*TRY(file_modes(*parts_)), job_id,
                                             {facts.copied, facts.pasted, facts.stop_to_delivery_ms, facts.app});
}

std::expected<void, std::string> ServicePort::discard_mode_data(const Uuid& id,
                                                                const std::vector<Uuid>& job_ids) const {
  auto store = file_modes(*parts_);
  if (!store) return std::unexpected(store.error().message);
  auto discarded = api::modes::discard_recording_context(**store, id, job_ids);
  if (!discarded) return std::unexpected(discarded.error().message);
  return {};
}

api::ApiResult<std::string> ServicePort::preview(const api::RecordingAudioSource& source,
                                                 const api::TranscriptionOptions& options) const {
  auto slot = api::live_preview_lock().try_acquire();
  if (!slot) return std::unexpected(api::local_worker_unreachable_error());
  if (!TRY(jobs()).empty()) return std::unexpected(api::local_worker_unreachable_error());
  const auto& local = parts_->local_provider;
  if (!local) return std::unexpected(api::local_worker_unreachable_error());
  auto transcript = TRY(local->preview(source, options, {}));
  return std::move(transcript.raw_text);
}

bool ServicePort::has_local_provider() const { return parts_->local_provider != nullptr; }

api::ApiResult<void> ServicePort::finish_recording_ahead(const api::RecordingAudioSource& source,
                                                         const api::TranscriptionOptions& options) const {
  if (!parts_->local_provider) return std::unexpected(api::local_worker_unreachable_error());
  return parts_->local_provider->finish_recording_ahead(source, options, {});
}

ServicePort service_port_of(ServiceParts parts) {
  return ServicePort(std::make_shared<const ServiceParts>(std::move(parts)));
}

// The functions hold the runtime, so a port keeps what it reaches alive.
ServicePort service_port_of(const std::shared_ptr<api::JobRuntime>& runtime) {
  ServiceParts parts;
  parts.jobs = runtime->jobs();
  parts.recordings = runtime->recordings();
  parts.clock = &runtime->clock();
  parts.mode_store = [runtime] { return runtime->mode_store(); };
  parts.writing_modes = [runtime] { return runtime->writing_modes(); };
  parts.local_provider = api::find_provider(runtime->providers(), api::ProviderId::local);
  parts.delete_history = [runtime] { return api::delete_history_request(*runtime); };
  parts.clear_storage = [runtime](std::span<const Uuid> ids, bool history) {
    return api::clear_service_storage(*runtime, ids, history);
  };
  return service_port_of(std::move(parts));
}

api::ApiResult<ServicePort> service_port() { return service_port_of(TRY(api::shared_runtime())); }

SettingsPort::SettingsPort(std::shared_ptr<api::SettingsContext> context) : context_(std::move(context)) {}

api::TranscriptionOptions SettingsPort::transcription() const { return context_->current().transcription; }

api::TextLanguage SettingsPort::ui_language() const { return context_->current().ui_language; }

json::Value SettingsPort::setup_report() const {
  return json::Value::parse(api::setup_report_json(*context_, nullptr), nullptr, false);
}

api::ApiResult<void> SettingsPort::save_transcription(api::TranscriptionOptions options) const {
  auto settings = context_->current();
  settings.transcription = std::move(options);
  TRY(context_->save(std::move(settings)));
  return {};
}

std::optional<SettingsPort> settings_port() {
  auto context = api::settings_context();
  if (!context || !*context) return std::nullopt;
  return SettingsPort(*context);
}

namespace {

// The service's managed speech engine, building the service's context when needed; null without one.
std::shared_ptr<api::ManagedRuntime> local_engine() {
  auto context = api::service_context();
  return context ? (*context)->managed : nullptr;
}

// The same, only when the context was built already.
std::shared_ptr<api::ManagedRuntime> built_local_engine() {
  auto context = api::built_service_context();
  return context ? context->managed : nullptr;
}

}  // namespace

std::optional<json::Value> local_engine_readiness() {
  auto engine = local_engine();
  if (!engine) return std::nullopt;
  // The saved selection, which the engine's own may lag behind (it follows when it can take the model lock).
  auto settings = settings_port();
  const auto model = settings ? settings->transcription().selection.model : engine->selected_model().value_or("");
  return json::Value{{"worker", api::runtime_state_value(engine->status())},
                     {"weights", api::install_state_value(engine->install_state(model))}};
}

namespace {

// The text model store, when the id is one of its models.
api::ManagedRuntime* local_text_store_for(std::string_view id) {
  auto state = api::local_text_state();
  if (!state || !(*state)->store().find_catalog_model(id)) return nullptr;
  return &(*state)->store();
}

}  // namespace

LocalModel local_model(std::string_view id) {
  auto engine = local_engine();
  if (!engine) return LocalModel::no_engine;
  return engine->find_catalog_model(id) || local_text_store_for(id) ? LocalModel::known : LocalModel::unknown;
}

// Speech and text models keep their weights in stores of their own; the id says which.
api::ApiResult<void> import_local_model(std::string_view id, const fs::path& weights) {
  auto engine = local_engine();
  if (!engine) return std::unexpected(api::local_worker_unreachable_error());
  if (engine->find_catalog_model(id)) return engine->import_model_weights(id, weights);
  if (auto* text = local_text_store_for(id)) return text->import_model_weights(id, weights);
  return std::unexpected(api::ApiError::make(api::ErrorCode::invalid_request, "Unknown model.", false));
}

bool stop_local_engine() {
  auto engine = built_local_engine();
  if (!engine) return false;
  (void)engine->select_model_guarded(std::nullopt);
  return true;
}

bool local_engine_idle() {
  auto engine = built_local_engine();
  return !engine || std::holds_alternative<api::engine_state::Idle>(engine->status());
}

std::function<void()> hold_local_engine() {
  auto engine = built_local_engine();
  if (!engine) return {};
  engine->recording_started();
  return [engine] { engine->recording_ended(); };
}

bool keeps_key_file(api::ProviderId provider) { return api::provider_key_file_name(provider).has_value(); }

std::optional<std::string> normalize_provider_key(std::string_view candidate) {
  return api::normalize_provider_key(candidate);
}

std::expected<std::string, std::string> seal_provider_key(std::string_view key) {
  auto sealed = api::seal_provider_key_file(key, *api::service_secret_sealer());
  if (!sealed) return std::unexpected(sealed.error().text);
  return std::move(*sealed);
}

fs::path provider_key_path(const fs::path& credentials_dir, api::ProviderId provider) {
  return credentials_dir / *api::provider_key_file_name(provider);
}

bool remove_provider_key(const fs::path& credentials_dir, api::ProviderId provider) {
  return api::remove_provider_key_file(credentials_dir, provider);
}

api::Catalog language_catalog() { return api::load_language_catalog(); }

bool supports_languages(const api::ModelSelection& selection, api::InputLanguage input,
                        const api::OutputLanguage& output) {
  return api::check_language_support(selection, input, output).has_value();
}

std::optional<std::string> apply_vocabulary_text(std::string_view raw, const api::Vocabulary& vocabulary) {
  auto processed = api::apply_vocabulary(raw, vocabulary);
  if (!processed) return std::nullopt;
  return api::render_processed_text(*processed);
}

namespace latency {

void mark(const Uuid& id, api::LatencyName name) { api::latency_mark(id, name); }

void start_attempt(const Uuid& id, api::LatencyName name, std::chrono::steady_clock::time_point instant) {
  api::latency_start_attempt(id, name, instant);
}

void start_from_wall_clock(const Uuid& id, api::LatencyName name, double wall_ms) {
  api::latency_start_from_wall_clock(id, name, wall_ms);
}

void set_text_detail(const Uuid& id, std::string_view name, std::string_view value) {
  api::latency_set_text_detail(id, name, value);
}

json::Value delivery_report(const Uuid& id) { return api::build_delivery_latency_report(id); }

void finish_record(const Uuid& id) { api::finish_latency_record(id); }

}  // namespace latency

}  // namespace quorin::desktop
