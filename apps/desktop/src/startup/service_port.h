#pragma once
// The shell's ports made over the service: the job runtime's stores and members (the
// process-wide runtime's, or a test's), its settings, its local engine and its latency record.
#include <functional>
#include <memory>
#include <span>

#include "lib/clock.h"
#include "shell/core/ports/service_ports.h"

namespace quorin::api {
struct JobRuntime;
struct JobStore;
struct RecordingStore;
class ModeStore;
class SettingsContext;
class SpeechProvider;
namespace modes {
class FileModeStore;
}
}  // namespace quorin::api

namespace quorin::desktop {

struct ServiceParts {
  std::shared_ptr<api::JobStore> jobs{};
  std::shared_ptr<api::RecordingStore> recordings{};
  const Clock* clock{&Clock::system()};
  // The runtime's shared mode store, opened on first use.
  std::function<api::ApiResult<std::shared_ptr<api::ModeStore>>()> mode_store{};
  // The local speech provider; null when the service has none.
  std::shared_ptr<api::SpeechProvider> local_provider{};
  std::function<api::ApiResult<api::DeletedHistory>()> delete_history{};
  std::function<api::ApiResult<void>(std::span<const Uuid>, bool)> clear_storage{};
  // The same mode store with its captured modes, live attempts and drafts; unavailable when empty.
  std::function<api::ApiResult<std::shared_ptr<api::modes::FileModeStore>>()> writing_modes{};
  // The text models that can run now, as "provider:model"; none known when empty.
  std::function<std::vector<std::string>()> configured_text_models{};
};

// The roles served by one job runtime's stores. Copies of the sources share it.
class ServiceRoles final : public JobsReader,
                           public RecordingsPort,
                           public ModeSettingsPort,
                           public CapturedModesPort,
                           public DeliveryPort,
                           public LocalSpeechPort {
 public:
  explicit ServiceRoles(ServiceParts parts);

  api::ApiResult<api::Job> job(const Uuid& id) const override;
  api::ApiResult<std::vector<api::Job>> jobs() const override;
  api::ApiResult<std::vector<api::Job>> saved_jobs() const override;

  api::ApiResult<std::vector<api::Recording>> recordings() const override;
  api::ApiResult<api::Recording> recording(const Uuid& id) const override;
  bool has_prepared_audio(const Uuid& id) const override;
  std::uint64_t max_upload_bytes() const override;
  api::ApiResult<void> import_recording(api::RecordingAudioSource source) const override;
  api::ApiResult<void> delete_recording(const Uuid& id) const override;
  api::ApiResult<api::DeletedHistory> delete_history() const override;
  api::ApiResult<void> clear_storage(std::span<const Uuid> recording_ids, bool history) const override;
  api::ApiResult<StorageUsage> storage_usage(const std::filesystem::path& models,
                                             const std::filesystem::path& state) const override;

  api::ApiResult<void> open_modes() const override;
  api::ApiResult<api::ModeSettings> mode_settings() const override;
  std::expected<api::ModeSettings, std::string> read_mode_settings(const json::Value& settings) const override;
  api::ApiResult<api::ModeSettings> save_mode_settings(const json::Value& settings) const override;
  std::vector<bool> modes_ready(const api::ModeSettings& modes) const override;
  std::uint64_t wait_mode_settings_saved(std::uint64_t seen, std::stop_token stop,
                                         std::optional<std::chrono::milliseconds> timeout) const override;

  api::ApiResult<bool> save_mode_snapshot(const Uuid& recording_id, const api::ModeProfile& profile,
                                          bool context_pending) const override;
  api::ApiResult<bool> write_captured_mode(const Uuid& recording_id,
                                           std::optional<api::ContextSnapshot> context) const override;
  api::ApiResult<void> discard_captured_mode(const Uuid& recording_id) const override;
  void offer_preview_text(const Uuid& recording_id, const std::string& text,
                          const api::Vocabulary& vocabulary) const override;
  void mark_capture_stopped(const Uuid& recording_id) const override;
  void discard_draft_slot(const Uuid& recording_id) const override;
  std::expected<void, std::string> discard_mode_data(const Uuid& recording_id,
                                                     const std::vector<Uuid>& job_ids) const override;

  api::ApiResult<api::DeliveryState> delivery_state(const Uuid& job_id) const override;
  api::ApiResult<api::DeliveryText> await_delivery_text(const Uuid& job_id,
                                                        std::optional<std::chrono::steady_clock::time_point> deadline,
                                                        std::stop_token stop) const override;
  api::ApiResult<void> record_delivery_receipt(const Uuid& job_id, const api::DeliveryFacts& facts) const override;

  bool has_local_provider() const override;
  api::ApiResult<std::string> preview(const api::RecordingAudioSource& source,
                                      const api::TranscriptionOptions& options) const override;
  api::ApiResult<void> finish_recording_ahead(const api::RecordingAudioSource& source,
                                              const api::TranscriptionOptions& options) const override;

 private:
  ServiceParts parts_;
};

std::shared_ptr<const ServiceRoles> service_roles_of(ServiceParts parts);
// The roles hold the runtime, so a port keeps what it reaches alive.
std::shared_ptr<const ServiceRoles> service_roles_of(const std::shared_ptr<api::JobRuntime>& runtime);

// The service's saved settings.
class ServiceSettings final : public SettingsPort {
 public:
  explicit ServiceSettings(std::shared_ptr<api::SettingsContext> context);

  api::TranscriptionOptions transcription() const override;
  api::TextLanguage ui_language() const override;
  json::Value setup_report() const override;
  api::ApiResult<void> save_transcription(api::TranscriptionOptions options) const override;

 private:
  std::shared_ptr<api::SettingsContext> context_;
};

// The process-wide settings; null while they cannot be read.
std::shared_ptr<const SettingsPort> settings_port();

// The process-wide local engine and latency record.
std::shared_ptr<const LocalEnginePort> local_engine_port();
std::shared_ptr<const LatencyMarks> latency_marks();

// The process-wide service's ports: each source opens the runtime (or reads the settings) when
// asked, so a service that cannot be opened yet is tried again on the next use.
ServicePorts service_ports();

}  // namespace quorin::desktop
