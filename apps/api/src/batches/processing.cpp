#include "batches/processing.h"

#include "writing/modes/processing/bounded.h"
#include "writing/modes/records/settings_store.h"
#include "writing/modes/store/mode_store.h"

#include "batches/planning.h"
#include "jobs/worker.h"
#include "lib/crypto.h"
#include "limits/work_slots.h"

namespace quorin::api {

namespace {

ApiError abandoned_error() {
  return ApiError::transient(ErrorCode::interrupted, "Historical processing was abandoned.");
}

BatchVersion new_version(const BatchItem& item, std::uint64_t now_ms) {
  BatchVersion v;
  v.id = Uuid::generate_v4();
  v.source = item.source;
  v.input_hash = item.input_hash;
  v.fingerprint = item.fingerprint;
  v.created_at_ms = now_ms;
  return v;
}

ApiResult<BatchVersion> transcribe_item(const BatchContext& context, const Batch& batch, const BatchItem& item,
                                        std::stop_token stop) {
  JobRuntime& runtime = *context.runtime;
  auto audio = TRY(load_prepared_audio(*runtime.recordings(), item.source.recording_id));
  if (TRY(digest_audio_file(audio.audio_path)) != item.input_hash)
    return std::unexpected(invalid_batch_request("Saved audio changed since planning; make a new plan."));
  auto version = new_version(item, runtime.clock().now_ms());
  if (is_cloud_work(batch.request)) {
    if (auto earlier = TRY(find_reusable_version(*context.store, item.fingerprint))) {
      version.raw_text = earlier->raw_text;
      version.text = earlier->text;
      version.transcript = earlier->transcript;
      version.reused_from = earlier->id;
      return version;
    }
  }
  const auto& options = batch.request.options;
  auto provider = find_provider(runtime.providers(), options.selection.provider);
  if (!provider) return std::unexpected(invalid_batch_request("Selected speech provider is unavailable."));
  auto permits = try_acquire_work_permits(runtime.work_slots());
  if (!permits)
    return std::unexpected(ApiError::transient(ErrorCode::rate_limited,
                                               "Recognition busy; audio retained. Start a new batch when ready."));
  auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(runtime.work_slots().parent->limits.work_timeout);
  auto result =
      run_with_work_timeout(provider, std::move(audio), options, limit, std::move(*permits), runtime.timer(), stop);
  if (!result) return std::unexpected(stop.stop_requested() ? abandoned_error() : worker_stopped_error());
  if (!*result) {
    if (result->error() == work_timeout_error())
      return std::unexpected(
          ApiError::transient(ErrorCode::provider_timeout, "Historical transcription timed out; audio retained."));
    return std::unexpected(result->error());
  }
  version.raw_text = (*result)->raw_text;
  version.text = version.raw_text;
  version.transcript = std::move(**result);
  return version;
}

ApiResult<BatchVersion> cleanup_item(const BatchContext& context, const Batch& batch, const BatchItem& item,
                                     std::stop_token stop) {
  auto resolved = TRY(resolve_batch_source(context, item.source));
  if (!resolved) return std::unexpected(invalid_batch_request("Select a saved raw transcript."));
  const auto& source = resolved->transcript;
  if (sha256_hex(source.raw_text) != item.input_hash)
    return std::unexpected(invalid_batch_request("Source raw text changed; make a new plan."));
  auto metadata = batch_source_metadata(batch.execution_identity, source);
  if (TRY(batch_fingerprint(item.input_hash, batch.request, metadata)) != item.fingerprint)
    return std::unexpected(invalid_batch_request("Source language or model metadata changed; make a new plan."));
  auto version = new_version(item, context.runtime->clock().now_ms());
  version.raw_text = source.raw_text;
  version.transcript = source;
  if (is_cloud_work(batch.request)) {
    if (auto earlier = TRY(find_reusable_version(*context.store, item.fingerprint))) {
      version.text = earlier->text;
      version.reused_from = earlier->id;
      return version;
    }
  }
  auto profile = plan_profile(batch.request);
  if (!profile) return std::unexpected(invalid_batch_request("Choose a Regular or Super cleanup mode."));
  if (profile->kind == ModeKind::command)
    return std::unexpected(
        invalid_batch_request("Historical cleanup supports Regular or Super modes; choose an explicit cleanup mode."));
  auto store = TRY(context.runtime->writing_modes());
  TRY(modes::validate_mode_profile(*profile, store->custom_models()));
  // The saved raw text alone: no captured context, no vocabulary, nothing written to the mode store.
  modes::ProcessingAttempt attempt;
  attempt.id = attempt.job_id = attempt.request.operation_id = Uuid::generate_v4();
  attempt.raw_text = source.raw_text;
  attempt.profile = std::move(*profile);
  // A cancel gives up the model request where it stands, with the work slot it holds.
  auto outcome =
      modes::run_mode_processing(store->processing_context(), modes::polish_time_limit(attempt.profile),
                                 std::make_shared<modes::DiagnosticsCell>(), attempt, Vocabulary{}, {}, stop);
  if (stop.stop_requested()) return std::unexpected(abandoned_error());
  if (!outcome.result && outcome.result.error().code == ErrorCode::provider_timeout)
    return std::unexpected(ApiError::transient(
        ErrorCode::provider_timeout, "Historical cleanup timed out; the original raw transcript remains saved."));
  version.text = TRY(std::move(outcome.result));
  return version;
}

}  // namespace

ApiResult<BatchVersion> process_batch_item(const BatchContext& context, const Batch& batch, std::size_t position,
                                           std::stop_token stop) {
  if (TRY(context.identity()) != batch.execution_identity)
    return std::unexpected(invalid_batch_request("Model routing/prompt settings changed; create a new batch."));
  const auto& item = batch.items.at(position);
  auto version = batch.request.operation == BatchOperation::transcribe
                     ? TRY(transcribe_item(context, batch, item, stop))
                     : TRY(cleanup_item(context, batch, item, stop));
  if (TRY(context.identity()) != batch.execution_identity)
    return std::unexpected(invalid_batch_request("Model settings changed during processing; result cannot be reused."));
  return version;
}

}  // namespace quorin::api
