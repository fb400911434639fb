#include "service/history_candidates.h"

#include "account_sync/account_state.h"
#include "jobs/job_loading.h"
#include "jobs/job_store.h"
#include "recordings/store.h"
#include "vocabulary/apply.h"

namespace quorin::api {

history::SavedJob history_saved_job(const Job& job, std::uint64_t recorded_at_ms) {
  history::SavedJob saved;
  saved.attempt_id = job.id;
  saved.updated_at_ms = job.updated_at_ms;
  saved.recorded_at_ms = recorded_at_ms;
  if (job.status.state != JobStatus::State::succeeded || !job.status.result) return saved;
  saved.succeeded = true;
  const auto& result = *job.status.result;
  saved.raw_text = result.transcript.raw_text;
  saved.input_language = std::string(input_language_name(result.transcript.input_language));
  saved.output_language = result.transcript.output_language;
  saved.selection = result.transcript.selection;
  if (auto applied = apply_vocabulary(saved.raw_text, job.request.options.vocabulary)) {
    auto corrected = render_processed_text(*applied);
    if (corrected != saved.raw_text) saved.corrected = std::move(corrected);
  }
  if (result.cleanup.state == CleanupResult::State::succeeded) saved.cleaned = result.cleanup.cleaned_text;
  return saved;
}

Result<void, account_sync::CollectFailure> collect_history_candidates(history::HistoryService& history,
                                                                      JobRuntime& runtime) {
  auto& jobs = *runtime.jobs();
  const std::uint64_t generation = history.generation();
  const std::uint64_t revision = job_change_cursor(jobs);
  if (history.job_cursor_is(generation, revision)) return {};
  std::vector<Job> input;
  auto mode = history::CatalogUpdate::full;
  if (auto since = history.job_cursor(generation))
    if (auto changes = job_changes_since(jobs, *since)) {
      input = std::move(changes->jobs);
      mode = history::CatalogUpdate::incremental;
    }
  if (mode == history::CatalogUpdate::full) {
    auto all = load_job_records(jobs.jobs_dir);
    if (!all) return std::unexpected(account_sync::JobsUnreadable{});
    input = std::move(*all);
  }
  std::vector<history::SavedJob> saved;
  for (const auto& job : input) {
    auto recording = load_stored_recording(*runtime.recordings(), job.request.recording_id);
    if (!recording) continue;
    saved.push_back(history_saved_job(job, recording->metadata.created_at_ms));
  }
  auto done = history::update_catalog_from_jobs(history, generation, saved, mode);
  if (!done) return std::unexpected(done.error());
  history.store_job_cursor(generation, revision);
  return {};
}

}  // namespace quorin::api
