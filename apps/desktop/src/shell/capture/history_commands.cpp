#include "shell/capture/history_commands.h"

#include <algorithm>
#include <array>
#include <map>
#include <tuple>

#include "bridge/trust.h"
#include "shell/capture/capture_import.h"

namespace quorin::desktop {

namespace {

constexpr const char* kSavedRecordingsUnavailable = "Saved recordings unavailable.";
constexpr const char* kSavedAttemptsUnavailable = "Saved attempts unavailable.";
constexpr const char* kCannotRestoreAttempts = "Could not restore saved attempts.";
constexpr const char* kCannotRestore = "Could not restore saved audio.";
constexpr const char* kInvalidMetadata = "Invalid retained metadata.";
constexpr const char* kActiveJobs = "Could not delete audio; wait for active jobs to finish.";
constexpr const char* kStopBeforeHistory =
    "Stop recording and wait for transcription to finish before deleting history.";
constexpr const char* kSavedHistoryUnavailable = "Saved history unavailable.";
constexpr const char* kLocalAudioNotRemoved =
    "Some history was deleted, but local audio could not be removed. Retry deletion.";
constexpr const char* kHistoryStillRunning = "History deletion is still running.";

std::string message_of(const api::ApiError& e) { return e.message; }

}  // namespace

// A service recording as a capture row: its metadata with one chunk, and no rate or channels.
std::expected<storage::Recording, std::string> recording_from_value(const api::RecordingMetadata& metadata) {
  json::Writer w;
  metadata.write(w);
  auto value = json::parse_strict(w.take());
  if (!value) return std::unexpected(kInvalidMetadata);
  (*value)["chunk_count"] = std::uint64_t{1};
  auto row = storage::Recording::from_json(*value);
  if (!row) return std::unexpected(kInvalidMetadata);
  return *row;
}

namespace {

using Call = CommandCall<CaptureContext>;

bool names_recording(const api::Job& job, const Uuid& id) { return job.request.recording_id == id; }

// The service's copy: skipped only when the service does not know the recording. Any other
// failure to look it up fails the deletion before anything is removed.
std::expected<void, std::string> delete_service_copy(const RecordingsPort& service, const Uuid& id) {
  if (!service.delete_recording(id)) return std::unexpected(kActiveJobs);
  return {};
}

CommandResult capture_list(Call& c) {
  auto service = TRY(reach(c.area.recordings, kSavedAudioUnavailable));
  auto rows = TRY(list_saved_captures(c.area.recorder, *service));
  json::Value out = json::Value::array();
  for (const auto& row : rows) out.push_back(row.to_json());
  return out;
}

CommandResult capture_get(Call& c) {
  auto service = c.area.recordings();
  auto row = TRY(find_saved_capture(c.area.recorder, service ? service->get() : nullptr, c.args.uuid("id")));
  return row ? row->to_json() : json::Value();
}

CommandResult saved_attempts_command(Call& c) {
  auto service = TRY(reach(c.area.jobs, kSavedAttemptsUnavailable));
  return saved_attempts(*service);
}

CommandResult capture_delete(Call& c) {
  auto permit = c.area.maintenance.try_acquire();
  if (!permit) return std::unexpected(kMaintenanceRunning);
  auto id = c.args.uuid("id");
  auto status = c.area.recorder.status();
  if (!status) return std::unexpected(status.error());
  if (status->active && status->id == id) return std::unexpected(kStopBeforeDelete);
  TRY(delete_capture(c.area, id));
  return json::Value();
}

CommandResult history_delete(Call& c) {
  auto permit = c.area.maintenance.try_acquire();
  if (!permit) return std::unexpected(kMaintenanceRunning);
  auto deleted = TRY(delete_history(c.area));
  c.area.cleanup_reload.store(true);
  json::Value out = json::Value::object();
  out["deleted_jobs"] = deleted.jobs;
  out["deleted_recordings"] = deleted.recordings;
  return out;
}

CommandResult history_resume(Call& c) {
  auto permit = c.area.maintenance.try_acquire();
  if (!permit) return std::unexpected(kHistoryStillRunning);
  c.area.cleanup_reload.store(false);
  return json::Value();
}

}  // namespace

std::expected<std::vector<storage::Recording>, std::string> list_desktop_captures(const RecorderHandle& recorder) {
  auto load = [&recorder](const Uuid& id) { return recorder.load_recording(id); };
  return storage::list_recordings(recorder.store(), load);
}

bool session_in_progress(const std::optional<json::Value>& message) {
  static constexpr std::array<std::string_view, 5> kBusy{"saving", "queued", "capturing", "requesting", "transcribing"};
  if (!message || !message->is_object()) return false;
  auto state = message->find("state");
  if (state == message->end() || !state->is_string()) return false;
  const auto& text = state->get_ref<const std::string&>();
  return std::find(kBusy.begin(), kBusy.end(), text) != kBusy.end();
}

std::expected<std::vector<storage::Recording>, std::string> list_saved_captures(const RecorderHandle& recorder,
                                                                                const RecordingsPort& service) {
  auto rows = TRY(list_desktop_captures(recorder));
  auto stored = service.recordings();
  if (!stored) return std::unexpected(kCannotRestore);
  std::set<Uuid> seen;
  for (const auto& row : rows) seen.insert(row.id);
  for (const auto& recording : *stored) {
    if (!seen.insert(recording.metadata.id).second) continue;
    rows.push_back(TRY(recording_from_value(recording.metadata)));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const storage::Recording& a, const storage::Recording& b) {
    return a.created_at_ms > b.created_at_ms;
  });
  return rows;
}

std::expected<std::optional<storage::Recording>, std::string> find_saved_capture(const RecorderHandle& recorder,
                                                                                 const RecordingsPort* service,
                                                                                 const Uuid& id) {
  auto capture = TRY(recorder.load_recording(id));
  if (capture) return capture;
  if (!service) return std::unexpected(kSavedAudioUnavailable);
  auto stored = service->recording(id);
  if (!stored) return std::nullopt;
  return TRY(recording_from_value(stored->metadata));
}

std::expected<json::Value, std::string> saved_attempts(const JobsReader& service) {
  auto jobs = service.saved_jobs();
  if (!jobs) return std::unexpected(kCannotRestoreAttempts);
  std::stable_sort(jobs->begin(), jobs->end(), [](const api::Job& a, const api::Job& b) {
    return std::tie(a.created_at_ms, a.id) < std::tie(b.created_at_ms, b.id);
  });
  std::map<Uuid, std::vector<const api::Job*>> by_recording;
  for (const auto& job : *jobs) by_recording[job.request.recording_id].push_back(&job);
  json::Value out = json::Value::array();
  for (auto& [id, list] : by_recording) {
    json::Value element = json::Value::object();
    json::Value latest = list.back()->to_json_value();
    element["request"] = latest["request"];
    element["job"] = std::move(latest);
    element["history"] = json::Value::array();
    for (auto it = list.begin(); it + 1 != list.end(); ++it) element["history"].push_back((*it)->to_json_value());
    element["id"] = id.str();
    out.push_back(std::move(element));
  }
  return out;
}

std::expected<void, std::string> delete_capture(CaptureContext& area, const Uuid& id) {
  auto recordings = TRY(reach(area.recordings, kSavedAudioUnavailable));
  auto jobs_reader = TRY(reach(area.jobs, kSavedAudioUnavailable));
  auto modes = TRY(reach(area.captured_modes, kSavedAudioUnavailable));
  modes->discard_draft_slot(id);
  TRY(delete_service_copy(*recordings, id));

  auto capture = TRY(area.recorder.load_recording(id));
  if (capture) TRY(area.recorder.delete_recording(id));

  auto jobs = jobs_reader->saved_jobs();
  if (!jobs) return std::unexpected(message_of(jobs.error()));
  std::vector<Uuid> job_ids;
  for (const auto& job : *jobs)
    if (names_recording(job, id)) job_ids.push_back(job.id);
  // A finished dictation keeps its captured mode and context for the processing of its jobs,
  // unless the page canceled the session.
  auto& delivery = area.delivery;
  if (!job_ids.empty() && !delivery.targets.session_canceled(id.str())) return {};
  TRY(modes->discard_mode_data(id, job_ids));
  if (delivery.context) TRY(delivery.context->discard_captured_context(id.str()));
  return {};
}

std::expected<std::uint64_t, std::string> remove_native_captures(const std::vector<storage::Recording>& captures,
                                                                 const std::set<Uuid>& not_counted,
                                                                 const RecorderHandle& recorder) {
  std::uint64_t count = 0;
  for (const auto& capture : captures) {
    if (!recorder.delete_recording(capture.id)) return std::unexpected(kLocalAudioNotRemoved);
    if (!not_counted.contains(capture.id)) ++count;
  }
  return count;
}

std::expected<DeletedCounts, std::string> delete_history(CaptureContext& area) {
  auto service = TRY(reach(area.recordings, kSavedHistoryUnavailable));
  // Checks first: nothing is changed until every one has passed.
  auto status = area.recorder.status();
  if (!status) return std::unexpected(status.error());
  if (status->active) return std::unexpected(kStopBeforeHistory);
  if (area.session.pending_start.get() || session_in_progress(area.session.message()))
    return std::unexpected(kStopBeforeHistory);
  auto captures = TRY(list_desktop_captures(area.recorder));
  auto stored = service->recordings();
  if (!stored) return std::unexpected(kSavedRecordingsUnavailable);
  std::set<Uuid> service_ids;
  for (const auto& recording : *stored) service_ids.insert(recording.metadata.id);

  // The service takes its own guards before it deletes anything.
  auto deleted = service->delete_history();
  if (!deleted) return std::unexpected(message_of(deleted.error()));

  DeletedCounts counts{deleted->deleted_recordings, deleted->deleted_jobs};
  counts.recordings += TRY(remove_native_captures(captures, service_ids, area.recorder));
  if (!storage::remove_set_aside_captures(area.recorder.store())) return std::unexpected(kLocalAudioNotRemoved);
  // Nothing of the deleted dictations stays in memory either: their selections and paste targets.
  auto& delivery = area.delivery;
  if (delivery.context) TRY(delivery.context->discard_captured_context(std::nullopt));
  delivery.targets.clear();
  return counts;
}

std::span<const AreaCommand<CaptureContext>> history_commands() {
  using enum ArgType;
  auto async = Runs::async;
  static const std::vector<AreaCommand<CaptureContext>> commands{
      {"capture_list", kMainLabel, async, {}, capture_list, {}},
      {"capture_get", kMainLabel, async, {req("id", uuid)}, capture_get, {}},
      {"capture_delete", kMainLabel, async, {req("id", uuid)}, capture_delete, {}},
      {"saved_attempts", kMainLabel, async, {}, saved_attempts_command, {}},
      {"history_delete", kMainLabel, async, {}, history_delete, {}},
      {"history_resume", kMainLabel, Runs::loop, {}, history_resume, {}},
  };
  return commands;
}

}  // namespace quorin::desktop
