#include "writing/modes/routes/preview.h"

#include "lib/text.h"
#include "writing/modes/processing/process.h"
#include "writing/modes/records/settings_store.h"
#include "writing/modes/store/captured/live_processing.h"
#include "writing/modes/store/mode_store.h"
#include "writing/modes/store/operations.h"

namespace quorin::api::modes {

namespace {

ApiError preview_refusal(std::string_view message) {
  return ApiError::permanent(ErrorCode::invalid_request, std::string(message));
}

// Holds one of the store's two preview places until the preview ends, however it ends.
class PreviewPermit {
 public:
  explicit PreviewPermit(PreviewSlots& slots) : slots_(slots.try_acquire() ? &slots : nullptr) {}
  ~PreviewPermit() {
    if (slots_) slots_->release();
  }
  PreviewPermit(const PreviewPermit&) = delete;
  PreviewPermit& operator=(const PreviewPermit&) = delete;
  bool held() const { return slots_ != nullptr; }

 private:
  PreviewSlots* slots_;
};

ProcessingAttempt preview_attempt(ModeProfile profile, ContextSnapshot context, std::string text) {
  ProcessingAttempt attempt;
  attempt.request = {Uuid{}, profile.id, profile.revision, std::move(context)};
  attempt.profile = std::move(profile);
  attempt.raw_text = std::move(text);
  return attempt;
}

}  // namespace

Result<PreviewRequest, std::string> read_preview_request(const json::Value& v) {
  json::ObjectReader r(v, "PreviewRequest", {"profile", "text", "context", "job_id"}, true, 4);
  const auto& profile = r.any("profile");
  auto text = r.string("text");
  const auto* context = r.optional_any("context");
  auto job_id = r.optional_string("job_id");
  TRY(r.finish());
  PreviewRequest out;
  out.profile = TRY(read_mode_profile(profile));
  out.text = std::move(text);
  if (context) out.context = TRY(read_context_snapshot(*context));
  if (job_id) {
    out.job_id = Uuid::parse(*job_id);
    if (!out.job_id) return std::unexpected(std::string("job_id is not a UUID"));
  }
  return out;
}

std::chrono::milliseconds preview_time_limit(const ModeProfile& profile) {
  if (profile.kind == ModeKind::super) return polish_time_limit(profile);
  return std::chrono::seconds(120);
}

ApiResult<ModePreviewReply> preview_mode(FileModeStore& store, PreviewRequest request) {
  PreviewPermit permit(store.preview_slots());
  if (!permit.held()) return std::unexpected(preview_refusal("A mode preview is already running. Try again shortly."));

  TRY(validate_mode_profile(request.profile, store.custom_models()));
  auto context = TRY(validate_context_snapshot(request.profile, request.context));
  std::string text = std::move(request.text);
  Vocabulary vocabulary;
  if (request.job_id) {
    auto job = TRY(load_mode_job(store, *request.job_id));
    if (job.status.state != JobStatus::State::succeeded || !job.status.result)
      return std::unexpected(preview_refusal("Choose a completed transcript."));
    text = job.status.result->transcript.raw_text;
    vocabulary = job.request.options.vocabulary;
  }
  if (text.size() > kMaxPreviewBytes || is_blank_text(text))
    return std::unexpected(preview_refusal("Try a passage between 1 and 20,000 UTF-8 bytes."));

  const auto limit = preview_time_limit(request.profile);
  auto attempt = preview_attempt(std::move(request.profile), std::move(context), text);
  const auto processing = store.processing_context();
  auto cell = std::make_shared<DiagnosticsCell>();
  const auto start = processing.clock->monotonic();
  auto run = run_bounded(processing, limit, cell,
                         [attempt = std::move(attempt), vocabulary = std::move(vocabulary), processing](
                             std::stop_token stop, DiagnosticsCell& run) {
                           return process_mode_text(attempt, vocabulary, processing, run, stop);
                         });
  switch (run.end) {
    case BoundedRun::End::finished:
      break;
    case BoundedRun::End::broken_off:
      return std::unexpected(processing_stopped_error());
    case BoundedRun::End::timed_out:
    case BoundedRun::End::cancelled:
      return std::unexpected(preview_refusal("Mode preview timed out. Your settings were not changed."));
  }
  auto result = std::move(*run.result);
  if (!result) return std::unexpected(result.error());
  auto diagnostics = cell->snapshot();
  diagnostics.processing_ms = elapsed_ms(*processing.clock, start);
  return ModePreviewReply{std::move(*result), std::move(text), std::move(diagnostics)};
}

}  // namespace quorin::api::modes
