#include "startup/service_port.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <variant>

#include "jobs/job_loading.h"
#include "jobs/job_store.h"
#include "jobs/runtime.h"
#include "jobs/service_context.h"
#include "latency/registry.h"
#include "lib/store.h"
#include "local_stt/client.h"
#include "local_stt/managed.h"
#include "local_stt/preview_routes.h"
#include "local_stt/records.h"
#include "providers/speech_provider.h"
#include "recordings/store.h"
#include "service/service.h"
#include "setup/report.h"
#include "setup/settings.h"
#include "startup/document_store_port.h"
#include "writing/engine/model_options.h"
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
  return api::ApiError::permanent(api::ErrorCode::storage_failed, std::string(what) + " unavailable.");
}

}  // namespace

ServiceRoles::ServiceRoles(ServiceParts parts) : parts_(std::move(parts)) {}

api::ApiResult<api::Job> ServiceRoles::job(const Uuid& id) const {
  if (!parts_.jobs) return std::unexpected(missing("Saved jobs"));
  return api::ensure_job_exists(*parts_.jobs, id);
}

api::ApiResult<std::vector<api::Job>> ServiceRoles::jobs() const {
  if (!parts_.jobs) return std::unexpected(missing("Saved jobs"));
  return api::collect_jobs(*parts_.jobs);
}

api::ApiResult<std::vector<api::Job>> ServiceRoles::saved_jobs() const {
  if (!parts_.jobs) return std::unexpected(missing("Saved jobs"));
  return api::load_job_records(parts_.jobs->jobs_dir, *parts_.clock);
}

api::ApiResult<std::vector<api::Recording>> ServiceRoles::recordings() const {
  if (!parts_.recordings) return std::unexpected(missing("Saved recordings"));
  return api::list_stored_recordings(parts_.recordings->recordings_root, *parts_.clock);
}

api::ApiResult<api::Recording> ServiceRoles::recording(const Uuid& id) const {
  if (!parts_.recordings) return std::unexpected(missing("Saved recordings"));
  return api::load_stored_recording(*parts_.recordings, id);
}

bool ServiceRoles::has_prepared_audio(const Uuid& id) const {
  return parts_.recordings && api::load_prepared_audio(*parts_.recordings, id).has_value();
}

std::uint64_t ServiceRoles::max_upload_bytes() const {
  return parts_.recordings ? parts_.recordings->max_upload_bytes : 0;
}

api::ApiResult<void> ServiceRoles::import_recording(api::RecordingAudioSource source) const {
  if (!parts_.recordings) return std::unexpected(missing("Saved recordings"));
  TRY(api::import_native_recording(*parts_.recordings, std::move(source)));
  return {};
}

api::ApiResult<void> ServiceRoles::delete_recording(const Uuid& id) const {
  auto stored = recording(id);
  if (!stored) {
    if (stored.error().code == api::ErrorCode::recording_not_found) return {};
    return std::unexpected(stored.error());
  }
  auto& jobs = *parts_.jobs;
  auto held = api::lock_indexes(jobs);
  auto records = TRY(api::load_job_records(jobs.jobs_dir, *parts_.clock));
  for (const auto& job : records)
    if (job.request.recording_id == id && job.status.is_pending())
      return std::unexpected(
          api::ApiError::transient(api::ErrorCode::invalid_request, "A job of the recording is pending."));
  auto deleted = api::delete_recording(*parts_.recordings, id);
  api::bump_job_revision(jobs);
  return deleted;
}

api::ApiResult<api::DeletedHistory> ServiceRoles::delete_history() const { return parts_.delete_history(); }

api::ApiResult<void> ServiceRoles::clear_storage(std::span<const Uuid> recording_ids, bool history) const {
  return parts_.clear_storage(recording_ids, history);
}

api::ApiResult<StorageUsage> ServiceRoles::storage_usage(const fs::path& models, const fs::path& state) const {
  if (!parts_.recordings) return std::unexpected(missing("Saved recordings"));
  const auto& store = *parts_.recordings;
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

api::ApiResult<void> ServiceRoles::open_modes() const {
  TRY(parts_.mode_store());
  return {};
}

api::ApiResult<api::ModeSettings> ServiceRoles::mode_settings() const {
  return TRY(parts_.mode_store())->fetch_settings();
}

std::expected<api::ModeSettings, std::string> ServiceRoles::read_mode_settings(const json::Value& settings) const {
  auto document = TRY(api::modes::read_mode_settings(settings));
  api::ModeSettings modes{document.revision, document.active, {}, api::modes::to_value(document)};
  for (const auto& item : modes.document["profiles"]) modes.profiles.push_back(TRY(api::ModeProfile::from_json(item)));
  return modes;
}

api::ApiResult<api::ModeSettings> ServiceRoles::save_mode_settings(const json::Value& settings) const {
  return TRY(parts_.mode_store())->save_settings(settings);
}

std::vector<bool> ServiceRoles::modes_ready(const api::ModeSettings& modes) const {
  const auto configured = parts_.configured_text_models ? parts_.configured_text_models() : std::vector<std::string>{};
  std::vector<bool> ready;
  for (const auto& profile : modes.profiles) {
    const auto model = profile.document.value("text_model", json::Value());
    const bool usable = model.is_object() && model.value("provider", json::Value()).is_string() &&
                        model.value("model", json::Value()).is_string() &&
                        std::ranges::find(configured, model["provider"].get<std::string>() + ":" +
                                                          model["model"].get<std::string>()) != configured.end();
    ready.push_back(profile.kind == api::ModeKind::regular || usable);
  }
  return ready;
}

std::uint64_t ServiceRoles::wait_mode_settings_saved(std::uint64_t seen, std::stop_token stop,
                                                     std::optional<std::chrono::milliseconds> timeout) const {
  auto store = parts_.mode_store();
  if (!store) {
    std::this_thread::sleep_for(timeout.value_or(std::chrono::seconds(1)));  // the store opens on a later try
    return seen;
  }
  return (*store)->settings_saved().wait_past(seen, std::move(stop), timeout);
}

api::ApiResult<bool> ServiceRoles::save_mode_snapshot(const Uuid& recording_id, const api::ModeProfile& profile,
                                                      bool context_pending) const {
  auto store = TRY(file_modes(parts_));
  auto read = api::modes::read_mode_profile(profile.document);
  if (!read) return std::unexpected(api::ApiError::permanent(api::ErrorCode::invalid_request, read.error()));
  auto saved = TRY(api::modes::save_mode_snapshot(*store, std::move(*read), {}, recording_id, context_pending));
  return saved.created;
}

api::ApiResult<bool> ServiceRoles::write_captured_mode(const Uuid& recording_id,
                                                       std::optional<api::ContextSnapshot> context) const {
  std::optional<api::modes::ContextSnapshot> given;
  if (context) given = api::modes::ContextSnapshot{context->application, context->selected_text, context->clipboard};
  return api::modes::write_captured_mode(*TRY(file_modes(parts_)), recording_id, std::move(given));
}

api::ApiResult<void> ServiceRoles::discard_captured_mode(const Uuid& recording_id) const {
  return api::modes::discard_captured_mode(*TRY(file_modes(parts_)), recording_id);
}

void ServiceRoles::offer_preview_text(const Uuid& recording_id, const std::string& text,
                                      const api::Vocabulary& vocabulary) const {
  if (auto store = parts_.mode_store()) (*store)->offer_preview_text(recording_id, text, vocabulary);
}

void ServiceRoles::mark_capture_stopped(const Uuid& recording_id) const {
  if (auto store = file_modes(parts_)) api::modes::mark_capture_stopped(*store, recording_id);
}

void ServiceRoles::discard_draft_slot(const Uuid& recording_id) const {
  if (auto store = file_modes(parts_)) api::modes::discard_draft_slot(**store, recording_id);
}

api::ApiResult<api::DeliveryState> ServiceRoles::delivery_state(const Uuid& job_id) const {
  auto live = TRY(api::modes::read_live_processing(*TRY(file_modes(parts_)), job_id));
  api::DeliveryState state{live.bound, std::nullopt};
  if (live.attempt) state.live = live_attempt_view(*live.attempt);
  return state;
}

api::ApiResult<api::DeliveryText> ServiceRoles::await_delivery_text(
    const Uuid& job_id, std::optional<std::chrono::steady_clock::time_point> deadline, std::stop_token stop) const {
  auto result = TRY(api::modes::await_delivery_text(TRY(file_modes(parts_)), job_id, deadline, std::move(stop)));
  return api::DeliveryText{std::move(result.text), result.original_used, result.fallback_used,
                           selection_value(result.selected_model), std::move(result.notice)};
}

api::ApiResult<void> ServiceRoles::record_delivery_receipt(const Uuid& job_id, const api::DeliveryFacts& facts) const {
  return api::modes::record_delivery_receipt(*TRY(file_modes(parts_)), job_id,
                                             {facts.copied, facts.pasted, facts.stop_to_delivery_ms, facts.app});
}

std::expected<void, std::string> ServiceRoles::discard_mode_data(const Uuid& id,
                                                                 const std::vector<Uuid>& job_ids) const {
  auto store = file_modes(parts_);
  if (!store) return std::unexpected(store.error().message);
  auto discarded = api::modes::discard_recording_context(**store, id, job_ids);
  if (!discarded) return std::unexpected(discarded.error().message);
  return {};
}

api::ApiResult<std::string> ServiceRoles::preview(const api::RecordingAudioSource& source,
                                                  const api::TranscriptionOptions& options) const {
  auto slot = api::live_preview_lock().try_acquire();
  if (!slot) return std::unexpected(api::local_worker_unreachable_error());
  if (!TRY(jobs()).empty()) return std::unexpected(api::local_worker_unreachable_error());
  const auto& local = parts_.local_provider;
  if (!local) return std::unexpected(api::local_worker_unreachable_error());
  auto transcript = TRY(local->preview(source, options, {}));
  return std::move(transcript.raw_text);
}

bool ServiceRoles::has_local_provider() const { return parts_.local_provider != nullptr; }

api::ApiResult<void> ServiceRoles::finish_recording_ahead(const api::RecordingAudioSource& source,
                                                          const api::TranscriptionOptions& options) const {
  if (!parts_.local_provider) return std::unexpected(api::local_worker_unreachable_error());
  return parts_.local_provider->finish_recording_ahead(source, options, {});
}

std::shared_ptr<const ServiceRoles> service_roles_of(ServiceParts parts) {
  return std::make_shared<const ServiceRoles>(std::move(parts));
}

std::shared_ptr<const ServiceRoles> service_roles_of(const std::shared_ptr<api::JobRuntime>& runtime) {
  ServiceParts parts;
  parts.jobs = runtime->jobs();
  parts.recordings = runtime->recordings();
  parts.clock = &runtime->clock();
  parts.mode_store = [runtime] { return runtime->mode_store(); };
  parts.writing_modes = [runtime] { return runtime->writing_modes(); };
  parts.configured_text_models = [] {
    std::vector<std::string> configured;
    for (const auto& option : api::text_model_options())
      if (option.configured)
        configured.push_back(std::string(api::provider_id_name(option.selection.provider)) + ":" +
                             option.selection.model);
    return configured;
  };
  parts.local_provider = api::find_provider(runtime->providers(), api::ProviderId::local);
  parts.delete_history = [runtime] { return api::delete_history_request(*runtime); };
  parts.clear_storage = [runtime](std::span<const Uuid> ids, bool history) {
    return api::clear_service_storage(*runtime, ids, history);
  };
  return service_roles_of(std::move(parts));
}

ServiceSettings::ServiceSettings(std::shared_ptr<api::SettingsContext> context) : context_(std::move(context)) {}

api::TranscriptionOptions ServiceSettings::transcription() const { return context_->current().transcription; }

api::TextLanguage ServiceSettings::ui_language() const { return context_->current().ui_language; }

json::Value ServiceSettings::setup_report() const {
  return json::Value::parse(api::setup_report_json(*context_, nullptr), nullptr, false);
}

api::ApiResult<void> ServiceSettings::save_transcription(api::TranscriptionOptions options) const {
  auto settings = context_->current();
  settings.transcription = std::move(options);
  TRY(context_->save(std::move(settings)));
  return {};
}

std::shared_ptr<const SettingsPort> settings_port() {
  auto context = api::settings_context();
  if (!context || !*context) return nullptr;
  return std::make_shared<const ServiceSettings>(*context);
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

// The text model store, when the id is one of its models.
api::ManagedRuntime* local_text_store_for(std::string_view id) {
  auto state = api::local_text_state();
  if (!state || !(*state)->store().find_catalog_model(id)) return nullptr;
  return &(*state)->store();
}

class ServiceLocalEngine final : public LocalEnginePort {
 public:
  std::optional<json::Value> readiness() const override {
    auto engine = local_engine();
    if (!engine) return std::nullopt;
    // The saved selection, which the engine's own may lag behind (it follows when it can take the model lock).
    auto settings = settings_port();
    const auto model = settings ? settings->transcription().selection.model : engine->selected_model().value_or("");
    return json::Value{{"worker", api::runtime_state_value(engine->status())},
                       {"weights", api::install_state_value(engine->install_state(model))}};
  }

  LocalModel model(std::string_view id) const override {
    auto engine = local_engine();
    if (!engine) return LocalModel::no_engine;
    return engine->find_catalog_model(id) || local_text_store_for(id) ? LocalModel::known : LocalModel::unknown;
  }

  api::ApiResult<void> import_model(std::string_view id, const fs::path& weights) const override {
    auto engine = local_engine();
    if (!engine) return std::unexpected(api::local_worker_unreachable_error());
    if (engine->find_catalog_model(id)) return engine->import_model_weights(id, weights);
    if (auto* text = local_text_store_for(id)) return text->import_model_weights(id, weights);
    return std::unexpected(api::ApiError::permanent(api::ErrorCode::invalid_request, "Unknown model."));
  }

  bool stop() const override {
    auto engine = built_local_engine();
    if (!engine) return false;
    (void)engine->select_model_guarded(std::nullopt);
    return true;
  }

  bool idle() const override {
    auto engine = built_local_engine();
    return !engine || std::holds_alternative<api::engine_state::Idle>(engine->status());
  }

  std::function<void()> hold() const override {
    auto engine = built_local_engine();
    if (!engine) return {};
    engine->recording_started();
    return [engine] { engine->recording_ended(); };
  }
};

class ProcessLatency final : public LatencyMarks {
 public:
  explicit ProcessLatency(std::shared_ptr<api::LatencyRegistry> latency) : latency_(std::move(latency)) {}
  void mark(const Uuid& id, api::LatencyName name) const override { latency_->mark(id, name); }
  void start_attempt(const Uuid& id, api::LatencyName name,
                     std::chrono::steady_clock::time_point instant) const override {
    latency_->start_attempt(id, name, instant);
  }
  void start_from_wall_clock(const Uuid& id, api::LatencyName name, double wall_ms) const override {
    latency_->start_from_wall_clock(id, name, wall_ms);
  }
  void set_text_detail(const Uuid& id, std::string_view name, std::string_view value) const override {
    latency_->set_text_detail(id, name, value);
  }
  json::Value delivery_report(const Uuid& id) const override { return latency_->delivery_report(id); }
  void finish_record(const Uuid& id) const override { latency_->finish_record(id); }

 private:
  std::shared_ptr<api::LatencyRegistry> latency_;
};

// A source over the process-wide runtime, opened when asked.
template <class Port>
PortSource<Port> runtime_source() {
  return []() -> api::ApiResult<std::shared_ptr<const Port>> { return service_roles_of(TRY(api::shared_runtime())); };
}

PortSource<SettingsPort> process_settings() {
  return []() -> api::ApiResult<std::shared_ptr<const SettingsPort>> {
    if (auto settings = settings_port()) return settings;
    return std::unexpected(missing("Saved settings"));
  };
}

}  // namespace

std::shared_ptr<const LocalEnginePort> local_engine_port() {
  static const auto engine = std::make_shared<const ServiceLocalEngine>();
  return engine;
}

std::shared_ptr<const LatencyMarks> latency_marks() {
  static const auto marks = std::make_shared<const ProcessLatency>(api::service_latency());
  return marks;
}

ServicePorts service_ports() {
  return {runtime_source<JobsReader>(),
          runtime_source<RecordingsPort>(),
          runtime_source<ModeSettingsPort>(),
          runtime_source<CapturedModesPort>(),
          runtime_source<DeliveryPort>(),
          runtime_source<LocalSpeechPort>(),
          process_settings(),
          local_engine_port(),
          latency_marks(),
          document_store_port()};
}

}  // namespace quorin::desktop
