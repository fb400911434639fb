#pragma once
// In-memory fakes of the shell's ports to the service, one per role; `source_of` hands one out.
// They keep the roles' semantics where callers rely on them (an unknown id is "not found", a
// deletion removes, a save counts and wakes its waiters) and record what they were asked.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shell/core/history_port.h"
#include "shell/core/ports/service_ports.h"
#include "shell/core/sync_port.h"

namespace quorin::desktop::testing {

class FakeJobs final : public JobsReader {
 public:
  void put(api::Job job);  // listed and saved
  api::ApiResult<api::Job> job(const Uuid& id) const override;
  api::ApiResult<std::vector<api::Job>> jobs() const override;
  api::ApiResult<std::vector<api::Job>> saved_jobs() const override;

 private:
  mutable std::mutex m_;
  std::vector<api::Job> jobs_;
};

class FakeRecordings final : public RecordingsPort {
 public:
  void put(api::Recording recording);
  std::uint64_t max_upload{0};
  StorageUsage usage;

  api::ApiResult<std::vector<api::Recording>> recordings() const override;
  api::ApiResult<api::Recording> recording(const Uuid& id) const override;
  bool has_prepared_audio(const Uuid& id) const override;
  std::uint64_t max_upload_bytes() const override { return max_upload; }
  api::ApiResult<void> import_recording(api::RecordingAudioSource source) const override;
  api::ApiResult<void> delete_recording(const Uuid& id) const override;
  api::ApiResult<api::DeletedHistory> delete_history() const override;
  api::ApiResult<void> clear_storage(std::span<const Uuid> recording_ids, bool history) const override;
  api::ApiResult<StorageUsage> storage_usage(const std::filesystem::path& models,
                                             const std::filesystem::path& state) const override;

 private:
  mutable std::mutex m_;
  mutable std::map<Uuid, api::Recording> recordings_;
};

class FakeModeSettings final : public ModeSettingsPort {
 public:
  explicit FakeModeSettings(api::ModeSettings settings = {});
  std::uint64_t saves() const;

  api::ApiResult<void> open_modes() const override { return {}; }
  api::ApiResult<api::ModeSettings> mode_settings() const override;
  // Reads the revision, the active profile and the profiles; refuses a document without them.
  std::expected<api::ModeSettings, std::string> read_mode_settings(const json::Value& settings) const override;
  api::ApiResult<api::ModeSettings> save_mode_settings(const json::Value& settings) const override;
  // Regular modes, and the profiles whose ids were marked ready.
  std::vector<bool> modes_ready(const api::ModeSettings& modes) const override;
  std::uint64_t wait_mode_settings_saved(std::uint64_t seen, std::stop_token stop,
                                         std::optional<std::chrono::milliseconds> timeout) const override;
  void set_ready(std::vector<std::string> ids);

 private:
  mutable std::mutex m_;
  mutable std::condition_variable_any saved_;
  std::vector<std::string> ready_;
  mutable api::ModeSettings settings_;
  mutable std::uint64_t saves_{0};
};

class FakeCapturedModes final : public CapturedModesPort {
 public:
  // The recordings with a snapshot, and whether its context is still pending.
  std::map<Uuid, bool> snapshots() const;
  std::vector<std::pair<Uuid, std::string>> offered() const;
  std::set<Uuid> stopped() const;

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

 private:
  mutable std::mutex m_;
  mutable std::map<Uuid, bool> snapshots_;
  mutable std::vector<std::pair<Uuid, std::string>> offered_;
  mutable std::set<Uuid> stopped_;
};

class FakeDelivery final : public DeliveryPort {
 public:
  void set_state(const Uuid& job_id, api::DeliveryState state);
  std::vector<std::pair<Uuid, api::DeliveryFacts>> receipts() const;

  // A job without a state has no captured mode and no attempt.
  api::ApiResult<api::DeliveryState> delivery_state(const Uuid& job_id) const override;
  // The live attempt's text once it succeeded; a job without one is refused.
  api::ApiResult<api::DeliveryText> await_delivery_text(const Uuid& job_id,
                                                        std::optional<std::chrono::steady_clock::time_point> deadline,
                                                        std::stop_token stop) const override;
  api::ApiResult<void> record_delivery_receipt(const Uuid& job_id, const api::DeliveryFacts& facts) const override;

 private:
  mutable std::mutex m_;
  std::map<Uuid, api::DeliveryState> states_;
  mutable std::vector<std::pair<Uuid, api::DeliveryFacts>> receipts_;
};

class FakeLocalSpeech final : public LocalSpeechPort {
 public:
  bool provider{true};
  std::string text{"preview"};

  bool has_local_provider() const override { return provider; }
  // The text, or the local worker's refusal without a provider.
  api::ApiResult<std::string> preview(const api::RecordingAudioSource& source,
                                      const api::TranscriptionOptions& options) const override;
  api::ApiResult<void> finish_recording_ahead(const api::RecordingAudioSource& source,
                                              const api::TranscriptionOptions& options) const override;
};

class FakeSettings final : public SettingsPort {
 public:
  api::TranscriptionOptions transcription() const override;
  api::TextLanguage ui_language() const override { return api::TextLanguage::en; }
  json::Value setup_report() const override { return nullptr; }
  api::ApiResult<void> save_transcription(api::TranscriptionOptions options) const override;

 private:
  mutable std::mutex m_;
  mutable api::TranscriptionOptions options_;
};

class FakeLocalEngine final : public LocalEnginePort {
 public:
  std::set<std::string> known;  // empty: there is no engine
  int holds() const { return holds_->load(); }

  std::optional<json::Value> readiness() const override;
  LocalModel model(std::string_view id) const override;
  api::ApiResult<void> import_model(std::string_view id, const std::filesystem::path& weights) const override;
  bool stop() const override { return !known.empty(); }
  bool idle() const override { return true; }
  std::function<void()> hold() const override;

 private:
  std::shared_ptr<std::atomic<int>> holds_{std::make_shared<std::atomic<int>>(0)};
};

class FakeLatency final : public LatencyMarks {
 public:
  // The names marked for the id, in order.
  std::vector<std::string> marks(const Uuid& id) const;

  void mark(const Uuid& id, api::LatencyName name) const override;
  void start_attempt(const Uuid& id, api::LatencyName name, std::chrono::steady_clock::time_point) const override;
  void start_from_wall_clock(const Uuid& id, api::LatencyName name, double) const override;
  void set_text_detail(const Uuid&, std::string_view, std::string_view) const override {}
  json::Value delivery_report(const Uuid& id) const override;
  void finish_record(const Uuid&) const override {}

 private:
  mutable std::mutex m_;
  mutable std::map<Uuid, std::vector<std::string>> marks_;
};

// The transcript history of each account in memory: joined or not, its copies (id to text), the
// changes waiting to go up and the copies kept after sign-out. A pass sends what waits; a failing
// store answers "storage_failed" everywhere.
class FakeHistory final : public HistoryPort {
 public:
  struct Account {
    bool joined{false};
    std::map<Uuid, std::string> rows;
    std::uint64_t pending{0};
    std::uint64_t slot{0};
    std::optional<Uuid> preview;
    std::uint64_t set_aside{0};
  };
  std::map<std::string, Account> accounts;  // by "project/uid"
  std::map<Uuid, std::string> kept;
  bool failing{false};
  std::optional<RemoteError> pass_error;  // a pass fails with it when set
  std::uint64_t collections{0};
  std::uint64_t passes{0};
  std::vector<std::uint64_t> cleared_before;

  Account& of(const AccountKey& account);

  std::uint64_t account_slot(const AccountKey& account) override;
  HistoryResult<void> unjoin(const AccountKey& account) override;
  HistoryResult<HistoryStatus> status(const AccountKey& account) override;
  std::optional<std::pair<bool, std::uint64_t>> pending(const AccountKey& account) override;
  std::expected<void, CollectFailure> collect_candidates() override;
  HistoryResult<void> run_pass(const AccountKey& account, const HistoryCloud& cloud) override;
  HistoryResult<HistoryPreview> preview(const AccountKey& account, const HistoryCloud& cloud,
                                        HistoryMode mode) override;
  HistoryResult<void> confirm(const AccountKey& account, const HistoryCloud& cloud, const Uuid& id,
                              const std::string& trust) override;
  HistoryResult<void> turn_off(const AccountKey& account, const HistoryCloud& cloud) override;
  HistoryResult<TranscriptPage> page(const AccountKey* account, const std::optional<Uuid>& after) override;
  HistoryResult<TranscriptPage> restore_page(const AccountKey& account, const HistoryCloud& cloud,
                                             const std::optional<Uuid>& after) override;
  HistoryResult<Uuid> edit(const AccountKey& account, const Uuid& parent, const std::string& text) override;
  HistoryResult<void> remove(const AccountKey& account, const Uuid& id) override;
  HistoryResult<void> dismiss_set_aside(const AccountKey& account) override;
  void account_changed(const AccountKey& account) override;
  HistoryResult<std::pair<std::uint64_t, std::uint64_t>> local_copy_counts(const AccountKey& account) override;
  HistoryResult<void> keep_local_copy(const AccountKey& account) override;
  HistoryResult<void> remove_local_copy(const AccountKey& account) override;
  HistoryResult<void> transcripts_deleted(const AccountKey& account, bool everywhere) override;
  HistoryResult<void> remove_copies_before(std::uint64_t cutoff_ms) override;

 private:
  std::mutex m_;
  HistoryResult<void> store_ok() const;
};

// Portable files whose context opens as `opening` says; every other request is "unavailable".
class FakePortable final : public PortablePort {
 public:
  std::expected<void, std::string> opening;  // what `open` answers
  std::expected<void, std::string> open() override { return opening; }
  std::expected<PortableStatus, std::string> portable_status(const std::optional<AccountKey>& account) override;
  std::expected<std::string, std::string> portable_export() override;
  std::expected<ImportPreview, std::string> portable_preview(std::string_view bytes,
                                                             const std::vector<std::string>& categories,
                                                             bool replace_selected) override;
  std::expected<ImportReceipt, std::string> portable_apply(const Uuid& import_id,
                                                           const ImportChoices& choices) override;
  std::expected<void, std::string> portable_discard(const Uuid& import_id) override;
  std::expected<ImportReceipt, std::string> portable_rollback(const Uuid& import_id, const Uuid& snapshot_id,
                                                              std::uint64_t expected_revision) override;
  std::expected<void, std::string> portable_theme(const std::string& id, const std::string& kind) override;
};

// Settings and dictionary sync that records its account steps and sign-outs and answers each step
// with `answer`; the commands' changes succeed and the portable ones are the port's "unavailable".
// Its two change counters are raised by the test, as the service's change signals are.
class FakeSync final : public SyncPort {
 public:
  struct Counter {
    mutable std::mutex m;
    std::condition_variable_any cv;
    std::uint64_t value{0};
    void raise();
    std::uint64_t get() const;
    std::uint64_t wait(std::uint64_t seen, std::stop_token stop);
  };
  std::mutex m;  // guards the records below
  SyncStep answer{SyncStep::completed};
  std::vector<AccountKey> steps, signed_out_accounts;
  std::expected<void, std::string> opening;  // what `open` answers
  Counter applied_changes, local_changes;
  std::function<void()> during_step;  // runs at the start of each account step

  std::expected<void, std::string> open() override { return opening; }
  SyncStep account_step(const AccountKey& account, api::account_sync::SyncRemote& remote,
                        const std::function<bool()>& still_current) override;
  void signed_out(const AccountKey& account) override;
  std::expected<void, std::string> set_paused(const AccountKey&, bool) override { return {}; }
  std::expected<void, std::string> dismiss_notices(const AccountKey&) override { return {}; }
  std::expected<void, std::string> resolve(const AccountKey&, const Uuid&, bool) override { return {}; }
  std::uint64_t applied() const override { return applied_changes.get(); }
  std::uint64_t wait_applied(std::uint64_t seen, std::stop_token stop) override {
    return applied_changes.wait(seen, stop);
  }
  std::uint64_t local() const override { return local_changes.get(); }
  std::uint64_t wait_local(std::uint64_t seen, std::stop_token stop) override { return local_changes.wait(seen, stop); }
};

// The cloud document store in memory: one account document per "project/uid", made by the first
// consent write and changed by a checked one whose revision is the next. Its clients answer
// "superseded" once `still_current` is false, as the service's client does; the records are
// `records` and every transcript page is empty; a push answers "offline" (the sync engine's own
// tests use the service's client against the store fake).
class FakeDocumentStore final : public DocumentStorePort {
 public:
  struct Shared {
    std::mutex m;
    std::map<std::string, api::account_sync::AccountDocument> documents;
    std::vector<api::account_sync::SyncedRecord> records;
    std::vector<std::string> connected;  // "base_url project/uid" per connection
  };
  std::shared_ptr<Shared> state = std::make_shared<Shared>();

  std::unique_ptr<api::account_sync::SyncRemote> connect(const std::string& base_url, const std::string& project_id,
                                                         const std::string& uid, std::string id_token,
                                                         std::function<bool()> still_current) const override;
};

}  // namespace quorin::desktop::testing
