#pragma once
// The shell's one port to the in-process service beside its router: the operations the areas need
// of the service's jobs, recordings, writing modes, local engine, settings, keys and latency
// record. Start-up defines it (startup/service_port.cpp), the one place the desktop reaches the
// service's stores, runtime, registries and clients; what it hands out are the service's plain
// records (a job, a recording, transcription options, the language catalog, the mode values).
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/history.h"
#include "jobs/job.h"
#include "jobs/mode_values.h"
#include "language/language.h"
#include "latency/name.h"
#include "lib/api_error.h"
#include "lib/json.h"
#include "lib/uuid.h"
#include "recordings/audio_source.h"
#include "speech/transcription.h"

namespace quorin::api {
class SettingsContext;
}

namespace quorin::desktop {

// What start-up builds a port over (startup/service_port.h).
struct ServiceParts;

// Bytes the program keeps on this computer; a file reached through several hard links counts once.
struct StorageUsage {
  std::uint64_t audio_bytes{0};       // saved recordings' audio, inside `data_bytes`
  std::uint64_t data_bytes{0};        // the service's data folder
  std::uint64_t data_limit_bytes{0};  // the storage budget's per-device limit
  std::uint64_t models_bytes{0};
  std::uint64_t state_bytes{0};
};

// The service's jobs, recordings and writing modes, over one job runtime. Copies share it.
class ServicePort {
 public:
  explicit ServicePort(std::shared_ptr<const ServiceParts> parts);

  // Jobs: one by id, the job store's list, and the records saved in its folder.
  api::ApiResult<api::Job> job(const Uuid& id) const;
  api::ApiResult<std::vector<api::Job>> jobs() const;
  api::ApiResult<std::vector<api::Job>> saved_jobs() const;

  // Recordings.
  api::ApiResult<std::vector<api::Recording>> recordings() const;
  api::ApiResult<api::Recording> recording(const Uuid& id) const;
  bool has_prepared_audio(const Uuid& id) const;
  std::uint64_t max_upload_bytes() const;  // 0: no limit
  api::ApiResult<void> import_recording(api::RecordingAudioSource source) const;
  // Under the job store's guards; an unknown recording is success, a pending job of it refuses.
  api::ApiResult<void> delete_recording(const Uuid& id) const;
  // Deletes the saved history; the service takes its own guards first.
  api::ApiResult<api::DeletedHistory> delete_history() const;
  // Clears these recordings from the service's stores (with `history` their transcripts too).
  api::ApiResult<void> clear_storage(std::span<const Uuid> recording_ids, bool history) const;
  // Measures the service's data folder beside the two folders of the shell's.
  api::ApiResult<StorageUsage> storage_usage(const std::filesystem::path& models,
                                             const std::filesystem::path& state) const;

  // Writing modes. The store opens on first use; `open_modes` reports when it cannot.
  api::ApiResult<void> open_modes() const;
  // Read under the store's lock; the built-in modes while none are saved.
  api::ApiResult<api::ModeSettings> mode_settings() const;
  // Reads a submitted document as the store does; the refusal is the reading's text.
  std::expected<api::ModeSettings, std::string> read_mode_settings(const json::Value& settings) const;
  // Saves the page's document as the store checks it; the answer carries the stored revisions.
  api::ApiResult<api::ModeSettings> save_mode_settings(const json::Value& settings) const;
  // Counts the saves of the writing modes, whoever made them; waits until it differs from `seen`
  // (answering `seen` when stopped or timed out). Without a time-out it waits for a save, or a
  // second while the store cannot be opened.
  std::uint64_t wait_mode_settings_saved(std::uint64_t seen, std::stop_token stop,
                                         std::optional<std::chrono::milliseconds> timeout) const;
  // Stores the recording's mode snapshot once (an equal one stored before is success); true when
  // this call stored it.
  api::ApiResult<bool> save_mode_snapshot(const Uuid& recording_id, const api::ModeProfile& profile,
                                          bool context_pending) const;
  // Completes a pending snapshot with the captured context; none (a failed capture) erases it.
  api::ApiResult<bool> write_captured_mode(const Uuid& recording_id, std::optional<api::ContextSnapshot> context) const;
  // Removes the snapshot of a capture whose recorder did not start.
  api::ApiResult<void> discard_captured_mode(const Uuid& recording_id) const;
  void offer_preview_text(const Uuid& recording_id, const std::string& text, const api::Vocabulary& vocabulary) const;
  // The capture stopped and goes on to transcription: its last preview text gets a release draft.
  void mark_capture_stopped(const Uuid& recording_id) const;
  // The capture is thrown away: its speculative draft, if any, is dropped. Never waits for a run.
  void discard_draft_slot(const Uuid& recording_id) const;
  // One read of the job's live processing: whether its recording has a captured mode, and the
  // live attempt as it stands.
  api::ApiResult<api::DeliveryState> delivery_state(const Uuid& job_id) const;
  // The text to deliver for a finished job, waiting for its live processing (until `deadline`
  // when one is given).
  api::ApiResult<api::DeliveryText> await_delivery_text(
      const Uuid& job_id, std::optional<std::chrono::steady_clock::time_point> deadline) const;
  // The job's receipt of a paste; a job without a live attempt gets none.
  api::ApiResult<void> record_delivery_receipt(const Uuid& job_id, const api::DeliveryFacts& facts) const;
  // The recording's captured mode and the working files of its jobs' mode folders; every folder
  // is examined before anything is removed. The error is the sentence for the page.
  std::expected<void, std::string> discard_mode_data(const Uuid& recording_id, const std::vector<Uuid>& job_ids) const;

  // The local provider: a provisional recognition (refused instead of waiting while another
  // preview or a job runs), and the final recognition of a stopped capture ahead of its job.
  api::ApiResult<std::string> preview(const api::RecordingAudioSource& source,
                                      const api::TranscriptionOptions& options) const;
  bool has_local_provider() const;
  api::ApiResult<void> finish_recording_ahead(const api::RecordingAudioSource& source,
                                              const api::TranscriptionOptions& options) const;

 private:
  std::shared_ptr<const ServiceParts> parts_;
};

// The process-wide service's port; an error while its runtime cannot be built.
api::ApiResult<ServicePort> service_port();

// The service's saved settings as the tray shows and changes them; they need no runtime.
class SettingsPort {
 public:
  explicit SettingsPort(std::shared_ptr<api::SettingsContext> context);

  api::TranscriptionOptions transcription() const;
  api::TextLanguage ui_language() const;
  // The setup report (the engines, their weights and the cloud keys); null when unreadable.
  json::Value setup_report() const;
  api::ApiResult<void> save_transcription(api::TranscriptionOptions options) const;

 private:
  std::shared_ptr<api::SettingsContext> context_;
};

// The process-wide settings; none while they cannot be read.
std::optional<SettingsPort> settings_port();

// The local speech engine. Its readiness for the panel ({"worker", "weights"}), building the
// service's context when needed; none without an engine.
std::optional<json::Value> local_engine_readiness();
enum class LocalModel { no_engine, unknown, known };
LocalModel local_model(std::string_view id);
api::ApiResult<void> import_local_model(std::string_view id, const std::filesystem::path& weights);
// Unloads the model of an engine already built (stopping never starts one); false without one.
bool stop_local_engine();
// True once a built engine is idle, or when there is none.
bool local_engine_idle();
// Counts a capture as a recording in progress of the built engine, so that no model change,
// import or stop restarts the engine mid-dictation; the function returned gives the count back.
std::function<void()> hold_local_engine();

// The cloud providers' keys, sealed into the credentials folder.
bool keeps_key_file(api::ProviderId provider);
std::optional<std::string> normalize_provider_key(std::string_view candidate);
// The sealed file's text; the error is the sealer's own text.
std::expected<std::string, std::string> seal_provider_key(std::string_view key);
std::filesystem::path provider_key_path(const std::filesystem::path& credentials_dir, api::ProviderId provider);
bool remove_provider_key(const std::filesystem::path& credentials_dir, api::ProviderId provider);

// The language presets and each model's languages, and whether a model takes these languages.
api::Catalog language_catalog();
bool supports_languages(const api::ModelSelection& selection, api::InputLanguage input,
                        const api::OutputLanguage& output);

// The vocabulary applied to a transcript as its processed text shows it; none when it cannot be.
std::optional<std::string> apply_vocabulary_text(std::string_view raw, const api::Vocabulary& vocabulary);

// The process-wide latency record of each dictation, keyed by its recording id.
namespace latency {
void mark(const Uuid& id, api::LatencyName name);
void start_attempt(const Uuid& id, api::LatencyName name, std::chrono::steady_clock::time_point instant);
void start_from_wall_clock(const Uuid& id, api::LatencyName name, double wall_ms);
void set_text_detail(const Uuid& id, std::string_view name, std::string_view value);
json::Value delivery_report(const Uuid& id);
void finish_record(const Uuid& id);
}  // namespace latency

}  // namespace quorin::desktop
