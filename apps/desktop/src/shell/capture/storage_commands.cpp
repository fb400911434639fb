#include "shell/capture/storage_commands.h"

#include <set>

#include "bridge/trust.h"
#include "lib/clock.h"
#include "shell/capture/history_commands.h"

namespace quorin::desktop {

namespace {

constexpr const char* kNotIdle = "Finish recording and transcription before clearing storage.";
constexpr const char* kFutureCutoff = "Choose a date through yesterday.";
constexpr const char* kWholeHistory = "Use Delete all audio and transcripts for all history.";
constexpr const char* kMaintenanceBusy = "Recording or history maintenance is in progress.";
constexpr const char* kReviewAgain = "Review storage deletion again before confirming.";
constexpr const char* kNoDate = "Deletion date unavailable.";

using StorageCall = CommandCall<StorageContext>;

bool created_before(std::uint64_t created_at_ms, const std::optional<std::uint64_t>& cutoff) {
  return !cutoff || created_at_ms < *cutoff;
}

CommandResult storage_status(StorageCall& c) {
  auto port = TRY(reach(c.area.capture.recordings));
  auto usage = port->storage_usage(c.area.data_root / "Models", c.area.data_root / "State");
  if (!usage) return std::unexpected(usage.error().message);
  return json::Value{{"audio_bytes", usage->audio_bytes},
                     {"data_bytes", usage->data_bytes},
                     {"data_limit_bytes", usage->data_limit_bytes},
                     {"models_bytes", usage->models_bytes},
                     {"state_bytes", usage->state_bytes}};
}

// The recordings a clearing would treat, from the shell's captures and the service's stores.
std::expected<StoragePreview, std::string> make_preview(CaptureContext& area, std::optional<std::uint64_t> cutoff,
                                                        bool history) {
  auto port = TRY(reach(area.recordings));
  auto jobs_reader = TRY(reach(area.jobs));
  std::set<Uuid> ids;
  for (const auto& capture : TRY(list_desktop_captures(area.recorder)))
    if (created_before(capture.created_at_ms, cutoff)) ids.insert(capture.id);
  auto stored = port->recordings();  // only those whose audio is still saved
  if (!stored) return std::unexpected(stored.error().message);
  for (const auto& recording : *stored)
    if (created_before(recording.metadata.created_at_ms, cutoff)) ids.insert(recording.metadata.id);
  auto jobs = jobs_reader->saved_jobs();
  if (!jobs) return std::unexpected(jobs.error().message);
  // Transcripts outlive an earlier audio-only clearing: their recordings join through the jobs.
  if (history)
    for (const auto& job : *jobs) {
      auto recording = port->recording(job.request.recording_id);
      if (recording && created_before(recording->metadata.created_at_ms, cutoff)) ids.insert(recording->metadata.id);
    }
  StoragePreview preview{Uuid::generate_v4(), cutoff, {ids.begin(), ids.end()}, 0, history};
  for (const auto& job : *jobs)
    if (ids.contains(job.request.recording_id)) ++preview.jobs;
  return preview;
}

CommandResult storage_preview(StorageCall& c) {
  std::optional<std::uint64_t> cutoff;
  if (const auto* value = c.args.get("beforeMs")) cutoff = value->get<std::uint64_t>();
  bool history = c.args.boolean("history");
  if (cutoff && (*cutoff == 0 || *cutoff > Clock::system().now_ms())) return std::unexpected(kFutureCutoff);
  if (history && !cutoff) return std::unexpected(kWholeHistory);
  auto& area = c.area.capture;
  auto permit = area.maintenance.try_acquire();
  if (!permit) return std::unexpected(kMaintenanceBusy);
  TRY(ensure_dictation_idle(area));
  auto preview = TRY(make_preview(area, cutoff, history));
  {
    std::lock_guard held(c.area.preview_lock);
    c.area.preview = preview;
  }
  return json::Value{{"id", preview.id.str()},
                     {"recordings", preview.recording_ids.size()},
                     {"jobs", preview.jobs},
                     {"history", preview.history},
                     {"before_ms", cutoff ? json::Value(*cutoff) : json::Value()}};
}

// The shell's own captures of the recordings, one after the other.
std::expected<void, std::string> delete_captures(const RecorderHandle& recorder, std::span<const Uuid> ids) {
  for (const auto& id : ids) {
    auto capture = TRY(recorder.load_recording(id));
    if (capture) TRY(recorder.delete_recording(id));
  }
  return {};
}

CommandResult storage_clear(StorageCall& c) {
  auto& area = c.area.capture;
  auto permit = area.maintenance.try_acquire();
  if (!permit) return std::unexpected(kMaintenanceBusy);
  TRY(ensure_dictation_idle(area));
  StoragePreview preview;
  {
    std::lock_guard held(c.area.preview_lock);
    if (!c.area.preview || c.area.preview->id != c.args.uuid("previewId")) return std::unexpected(kReviewAgain);
    preview = *c.area.preview;
  }
  auto port = TRY(reach(area.recordings));
  if (auto cleared = port->clear_storage(preview.recording_ids, preview.history); !cleared)
    return std::unexpected(cleared.error().message);
  TRY(delete_captures(area.recorder, preview.recording_ids));
  // Captures set aside undated go with every dictation.
  if (!preview.before_ms && !storage::remove_set_aside_captures(area.recorder.store()))
    return std::unexpected("Local audio cleanup failed. Review and retry deletion.");
  if (preview.history) {
    if (!preview.before_ms) return std::unexpected(kNoDate);
    if (!c.area.history || !c.area.history->remove_copies_before(*preview.before_ms))
      return std::unexpected("Local transcript copies could not be cleared. Review and retry deletion.");
    if (auto& context = area.delivery.context)
      for (const auto& id : preview.recording_ids) TRY(context->discard_captured_context(id.str()));
  }
  area.cleanup_reload.store(true);
  json::Value ids = json::Value::array();
  for (const auto& id : preview.recording_ids) ids.push_back(id.str());
  return json::Value{{"history", preview.history}, {"recording_ids", std::move(ids)}};
}

}  // namespace

std::expected<void, std::string> ensure_dictation_idle(CaptureContext& area) {
  auto status = area.recorder.status();
  if (!status) return std::unexpected(status.error());
  if (status->active || area.session.pending_start.get() || area.cleanup_reload.load() ||
      session_in_progress(area.session.message()))
    return std::unexpected(kNotIdle);
  return {};
}

std::span<const AreaCommand<StorageContext>> storage_commands() {
  using enum ArgType;
  auto async = Runs::async;
  static const std::vector<AreaCommand<StorageContext>> commands{
      {"storage_status", kMainLabel, async, {}, storage_status, {}},
      {"storage_preview", kMainLabel, async, {opt("beforeMs", u64), req("history", boolean)}, storage_preview, {}},
      {"storage_clear", kMainLabel, async, {req("previewId", uuid)}, storage_clear, {}},
  };
  return commands;
}

}  // namespace quorin::desktop
