#include "writing/modes/store/operations.h"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <thread>

#include "jobs/job_store.h"
#include "latency/registry.h"
#include "lib/log.h"
#include "lib/store.h"
#include "lib/text.h"
#include "writing/modes/processing/process.h"
#include "writing/modes/records/settings_store.h"
#include "writing/modes/store/draft_reuse.h"
#include "writing/modes/store/mode_store.h"

namespace quorin::api::modes {

namespace fs = std::filesystem;

namespace {

using TimePoint = std::chrono::steady_clock::time_point;

constexpr std::size_t kMaxContextBytes = 65'536;

ApiError invalid_request(std::string message) {
  return ApiError::permanent(ErrorCode::invalid_request, std::move(message));
}

ApiError interrupted_error() {
  return ApiError::transient(ErrorCode::interrupted,
                             "Processing was interrupted. Retry explicitly; the original transcript is available.");
}

void mark(FileModeStore& store, const Uuid& recording_id, std::string_view name) {
  if (auto* jobs = store.job_store(); jobs && jobs->latency) jobs->latency->mark(recording_id, name);
}

void record_cleanup_stage(FileModeStore& store, const ProcessingAttempt& record, TimePoint start) {
  auto* jobs = store.job_store();
  if (!jobs) return;
  const bool own_text = record.state.kind == AttemptState::Kind::succeeded && !record.diagnostics.original_used;
  store.latency().record_stage(latency_path(*jobs), record.job_id, record.profile.kind, LatencyStage::cleanup,
                               elapsed_ms(store.clock(), start),
                               own_text ? LatencyOutcome::succeeded : LatencyOutcome::failed);
}

ApiResult<Job> load_job(FileModeStore& store, const Uuid& job_id) {
  auto* jobs = store.job_store();
  if (!jobs) return std::unexpected(job_not_found_error());
  return ensure_job_exists(*jobs, job_id);
}

Result<bool, std::error_code> path_exists(const fs::path& path) {
  std::error_code ec;
  bool found = fs::exists(path, ec);
  if (ec) return std::unexpected(ec);
  return found;
}

ApiResult<ProcessingAttempt> read_attempt(const fs::path& path) { return read_store_record<ProcessingAttempt>(path); }

ApiResult<void> write_selected(const fs::path& job_dir, const Uuid& id) {
  return write_store_json(job_dir / "selected", json::Value(id.str()));
}

// A replay of an explicit operation whose first start lost its "selected" write puts it back,
// so that retrying the same request repairs what the failure left.
ApiResult<void> reselect(const fs::path& job_dir, const Uuid& id) {
  auto current = read_store_json(job_dir / "selected");
  if (current && current->is_string() && current->get_ref<const std::string&>() == id.str()) return {};
  return write_selected(job_dir, id);
}

// Succeeded with the input text in place of a failed or cut-off rewrite.
void keep_original(ProcessingAttempt& record, ErrorCode reason) {
  record.state = AttemptState::succeeded(record.input_text);
  record.diagnostics.original_used = true;
  record.diagnostics.original_reason = reason;
  record.diagnostics.selected_model.reset();
}

// A run that could not give a model's text: super keeps the original, the other kinds fail.
void settle_without_model(ProcessingAttempt& record, const ApiError& error) {
  if (record.profile.kind == ModeKind::super)
    keep_original(record, error.code);
  else
    record.state = AttemptState::failed(error);
}

// The background end of a super or command operation: process, then write the final record and
// leave the running set under the store's lock, whether the write worked or not.
void persist_mode_result(std::shared_ptr<FileModeStore> store, ProcessingAttempt record, Uuid recording_id,
                         std::shared_ptr<DiagnosticsCell> cell, Vocabulary vocabulary, fs::path path, TimePoint start,
                         StorageReservation reservation) {
  const auto context = store->processing_context();
  // The final processing may take the draft made while the user was still speaking.
  auto reuse = [store, recording_id, record, vocabulary, context](std::stop_token stop, DiagnosticsCell& run) {
    return process_with_draft_reuse(*store, recording_id, record, vocabulary, context, run, stop);
  };
  auto outcome = run_mode_processing(context, operation_time_limit(record.profile), cell, record, vocabulary, reuse);
  record.diagnostics = std::move(outcome.diagnostics);
  if (!outcome.result && outcome.result.error().code == ErrorCode::provider_timeout)
    mark_attempts_timed_out(record.diagnostics);
  mark(*store, recording_id, "mode_processing_done");
  if (outcome.result)
    record.state = AttemptState::succeeded(std::move(*outcome.result));
  else
    settle_without_model(record, outcome.result.error());

  auto held = store->lock();
  forget_operation_context(record);
  auto written = write_store_json(path, record);
  if (written) written = store->erase_captured_context(record.id, record.job_id);
  if (written) {
    mark(*store, recording_id, "mode_result_durable");
    record_cleanup_stage(*store, record, start);
  } else {
    log::error("Mode result persistence failed; original transcript retained");
  }
  auto& table = store->operations();
  table.running.erase(record.id);
  {
    std::lock_guard live(table.live_lock);
    table.live.erase(record.id);
  }
  store->changes().raise();
  held.unlock();
  reservation.reset();
}

}  // namespace

ApiResult<std::optional<ProcessingAttempt>> read_operation_record(const fs::path& path, std::uint64_t now_ms) {
  auto record = read_attempt(path);
  if (record) return std::optional(std::move(*record));
  // One damaged record must not hide the job's other operations, nor stop an opening, for good.
  if (!set_aside_damaged(path, now_ms)) return std::unexpected(record.error());
  log::warn("Mode record {} could not be read and was set aside.", path.filename().string());
  return std::nullopt;
}

ApiResult<ContextSnapshot> validate_context_snapshot(const ModeProfile& profile, const ContextSnapshot& context) {
  if (profile.kind == ModeKind::regular) return ContextSnapshot{};
  if (context.application.size() + context.selected_text.size() + context.clipboard.size() > kMaxContextBytes)
    return std::unexpected(invalid_request("Context exceeds 64 KiB. Select a smaller passage."));
  ContextSnapshot kept;
  if (profile.context.application) kept.application = context.application;
  if (profile.context.selected_text) kept.selected_text = context.selected_text;
  if (profile.context.clipboard) kept.clipboard = context.clipboard;
  if (profile.kind == ModeKind::command && is_blank_text(kept.selected_text))
    return std::unexpected(invalid_request("Command mode needs explicitly selected target text."));
  return kept;
}

ApiResult<ProcessingAttempt> process_with_mode(const std::shared_ptr<FileModeStore>& store, const Uuid& job_id,
                                               ProcessRequest request, std::optional<ModeProfile> captured_profile) {
  auto held = store->lock();
  const auto job = TRY(load_job(*store, job_id));
  const fs::path job_dir = store->dir() / job_id.str();
  const fs::path path = attempt_path(store->dir(), job_id, request.operation_id);
  const bool bound = request.operation_id == job_id;

  auto found = path_exists(path);
  if (!found) return std::unexpected(mode_store_unavailable_error());
  if (*found) {
    auto stored = TRY(read_attempt(path));
    request.context = TRY(validate_context_snapshot(stored.profile, request.context));
    const bool same = stored.request_digest ? *stored.request_digest == fingerprint_process_request(request)
                                            : stored.request == request;
    if (!same) return std::unexpected(conflict_error("This operation ID was already used with different input."));
    if (!bound) TRY(reselect(job_dir, stored.id));
    return stored;
  }

  const Uuid recording_id = job.request.recording_id;
  const bool live = captured_profile.has_value();
  if (live) {
    auto captured = path_exists(store->dir() / "captures" / (recording_id.str() + ".json"));
    if (!captured) return std::unexpected(mode_store_unavailable_error());
    if (!*captured) return std::unexpected(invalid_request("This recording's context was discarded."));
  }
  // The job was found, so the store has its job store, opened with the configured limits.
  const Limits& limits = store->job_store()->limits;
  // The mode is settled before the busy rule, which holds back only the kinds that call a model.
  ModeProfile profile;
  if (captured_profile) {
    profile = std::move(*captured_profile);
  } else {
    auto settings = TRY(load_mode_settings(store->dir(), store->clock()));
    auto it = std::ranges::find_if(settings.profiles, [&](const ModeProfile& p) {
      return p.id == request.profile_id && p.revision == request.profile_revision;
    });
    if (it == settings.profiles.end())
      return std::unexpected(conflict_error("The selected mode changed. Reload it before processing."));
    profile = std::move(*it);
  }
  auto& table = store->operations();
  std::optional<ApiError> busy;
  if (profile.kind != ModeKind::regular && table.running.size() >= limits.device_work_concurrency)
    busy = ApiError::transient(ErrorCode::rate_limited, "Text processing is busy; retry from the saved transcript.");
  // A dictation's own processing is settled at once instead, so that its delivery neither waits
  // for a slot nor loses the transcript: super pastes the original, command shows the refusal.
  if (busy && !live) return std::unexpected(*busy);
  StorageReservation reservation;
  if (auto* jobs = store->job_store(); jobs && jobs->budget)
    reservation = TRY(jobs->budget->reserve_storage(path, store->dir(), kOperationRecordReserve));

  const auto start = store->clock().monotonic();
  mark(*store, recording_id, "cleanup_requested");
  TRY(validate_mode_profile(profile, store->custom_models()));
  request.context = TRY(validate_context_snapshot(profile, request.context));
  if (job.status.state != JobStatus::State::succeeded || !job.status.result)
    return std::unexpected(invalid_request("Processing requires a successful saved transcript."));
  const auto& vocabulary = job.request.options.vocabulary;
  std::string raw_text = job.status.result->transcript.raw_text;
  std::string input_text = render_processed_text(TRY(apply_vocabulary(raw_text, vocabulary)));

  ProcessingAttempt record{request.operation_id,
                           job_id,
                           store->clock().now_ms(),
                           std::move(profile),
                           std::move(request),
                           std::nullopt,
                           std::move(raw_text),
                           std::move(input_text),
                           kPromptVersion,
                           AttemptState::pending(),
                           {}};
  TRY(ensure_store_dir(job_dir));

  if (record.profile.kind == ModeKind::regular || busy) {
    if (busy)
      settle_without_model(record, *busy);
    else
      record.state = AttemptState::succeeded(record.input_text);
    forget_operation_context(record);
    TRY(write_store_json(path, record));
    if (!bound) TRY(write_selected(job_dir, record.id));
    TRY(store->erase_captured_context(record.id, record.job_id));
    mark(*store, recording_id, "mode_result_durable");
    record_cleanup_stage(*store, record, start);
    store->changes().raise();
    return record;
  }

  mark(*store, recording_id, "mode_processing_start");
  TRY(write_store_json(path, record));
  if (!bound) TRY(write_selected(job_dir, record.id));
  table.running.insert(record.id);
  auto cell = std::make_shared<DiagnosticsCell>();
  {
    std::lock_guard live(table.live_lock);
    table.live[record.id] = cell;
  }
  ProcessingAttempt copy = record;
  std::thread(persist_mode_result, store, std::move(record), recording_id, std::move(cell), vocabulary, path, start,
              std::move(reservation))
      .detach();
  return copy;
}

ApiResult<std::vector<ProcessingAttempt>> recover_mode_operations(FileModeStore& store, const Uuid& job_id) {
  TRY(load_job(store, job_id));
  auto held = store.lock();
  const fs::path job_dir = store.dir() / job_id.str();
  auto found = path_exists(job_dir);
  if (!found) return std::unexpected(mode_store_unavailable_error());
  std::vector<ProcessingAttempt> list;
  if (!*found) return list;
  auto& table = store.operations();
  std::error_code ec;
  for (fs::directory_iterator it(job_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path path = it->path();
    if (path.extension() != ".json") continue;
    auto record = TRY(read_operation_record(path, store.clock().now_ms()));
    if (!record) continue;
    if (record->state.kind == AttemptState::Kind::pending) {
      if (table.running.contains(record->id)) {
        std::lock_guard live(table.live_lock);
        if (auto cell = table.live.find(record->id); cell != table.live.end())
          record->diagnostics = cell->second->snapshot();
      } else {
        if (record->profile.kind == ModeKind::super)
          keep_original(*record, ErrorCode::interrupted);
        else
          record->state = AttemptState::failed(interrupted_error());
        forget_operation_context(*record);
        TRY(write_store_json(path, *record));
        TRY(store.erase_captured_context(record->id, record->job_id));
      }
    }
    list.push_back(std::move(*record));
  }
  if (ec) return std::unexpected(mode_store_unavailable_error());
  std::ranges::stable_sort(list, [](const ProcessingAttempt& a, const ProcessingAttempt& b) {
    return a.created_at_ms != b.created_at_ms ? a.created_at_ms < b.created_at_ms : a.id < b.id;
  });
  return list;
}

}  // namespace quorin::api::modes
