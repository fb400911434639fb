#include "batches/planning.h"

#include <array>
#include <set>

#include <quorin/platform/file_io.h>

#include "jobs/job_store.h"
#include "lib/crypto.h"
#include "lib/store.h"

namespace quorin::api {

namespace {

constexpr std::string_view kStageTag = "vq113-stages-1";
constexpr std::string_view kServerCleanupLabel = "Dictionary and snippets on your server";

json::Value written_value(const auto& record) {
  json::Writer w;
  record.write(w);
  return json::Value::parse(w.str());
}

bool names_local(const std::optional<ModelSelection>& selection) {
  return selection && selection->provider == ProviderId::local;
}

bool is_paid_work(const PlanRequest& request) {
  if (request.operation == BatchOperation::transcribe) return request.options.selection.provider != ProviderId::local;
  auto profile = plan_profile(request);
  if (!profile || profile->kind != ModeKind::super) return false;
  auto cloud = [](const std::optional<ModelSelection>& s) { return s && s->provider != ProviderId::local; };
  return cloud(profile->text_model) || cloud(profile->fallback_model);
}

std::string provider_model_text(const PlanRequest& request) {
  auto label = [](const ModelSelection& s) { return std::string(provider_id_name(s.provider)) + " / " + s.model; };
  if (request.operation == BatchOperation::transcribe) return label(request.options.selection);
  auto profile = plan_profile(request);
  if (profile && profile->text_model) return label(*profile->text_model);
  return std::string(kServerCleanupLabel);
}

// One item of the plan; a failing step makes it unavailable with the step's message.
BatchItem plan_item(const BatchContext& context, const PlanRequest& request, const BatchSource& source,
                    const json::Value& execution) {
  BatchItem item;
  item.source = source;
  item.state = "queued";
  auto fail = [&](const ApiError& error) {
    item.state = "unavailable";
    item.unavailable = error.message;
    return item;
  };
  json::Value identity = execution;
  auto resolved = resolve_batch_source(context, source);
  if (!resolved) return fail(resolved.error());
  if (*resolved) {
    item.input_raw = (*resolved)->transcript.raw_text;
    item.previous_text = (*resolved)->previous_text;
    if (request.operation == BatchOperation::cleanup)
      identity = batch_source_metadata(execution, (*resolved)->transcript);
  }
  if (request.operation == BatchOperation::cleanup) {
    if (!item.input_raw)
      return fail(invalid_batch_request("No saved successful raw transcript; transcribe saved audio first."));
    item.input_hash = sha256_hex(*item.input_raw);
  } else {
    auto audio = load_prepared_audio(*context.runtime->recordings(), source.recording_id);
    if (!audio) return fail(audio.error());
    auto digest = digest_audio_file(audio->audio_path);
    if (!digest) return fail(digest.error());
    item.input_hash = std::move(*digest);
  }
  auto fingerprint = batch_fingerprint(item.input_hash, request, identity);
  if (!fingerprint) return fail(fingerprint.error());
  item.fingerprint = std::move(*fingerprint);
  if (is_cloud_work(request)) {
    auto earlier = find_reusable_version(*context.store, item.fingerprint);
    if (!earlier) return fail(earlier.error());
    item.reuse_available = earlier->has_value();
  }
  return item;
}

}  // namespace

std::optional<modes::ModeProfile> plan_profile(const PlanRequest& request) {
  if (!request.profile) return std::nullopt;
  auto read = modes::read_mode_profile(json::Value::parse(*request.profile));
  if (!read) return std::nullopt;
  return std::move(*read);
}

bool is_cloud_work(const PlanRequest& request) {
  if (request.operation == BatchOperation::transcribe) return request.options.selection.provider != ProviderId::local;
  auto profile = plan_profile(request);
  return profile && !names_local(profile->text_model) && !names_local(profile->fallback_model);
}

ApiResult<std::string> batch_fingerprint(std::string_view input_hash, const PlanRequest& request,
                                         const json::Value& identity) {
  try {
    json::Value document{{"identity", identity},
                         {"input", std::string(input_hash)},
                         {"operation", std::string(batch_operation_name(request.operation))},
                         {"options", request.options_value()},
                         {"profile", request.profile_value()},
                         {"stage", std::string(kStageTag)}};
    return sha256_hex(document.dump());
  } catch (const json::Value::exception& e) {
    return std::unexpected(storage_json_error(e.what()));
  }
}

json::Value batch_source_metadata(const json::Value& identity, const Transcript& transcript) {
  return {{"execution", identity},
          {"source_input_language", std::string(input_language_name(transcript.input_language))},
          {"source_output_language", written_value(transcript.output_language)},
          {"source_selection", written_value(transcript.selection)}};
}

ApiResult<std::string> digest_audio_file(const std::filesystem::path& path) {
  UniqueFd fd(platform::open_file(path, platform::open_flags::read));
  if (!fd) return std::unexpected(storage_error());
  Sha256 digest;
  std::array<char, 65536> buffer;
  for (;;) {
    auto n = platform::read_some(fd.get(), buffer.data(), buffer.size());
    if (n < 0) return std::unexpected(storage_error());
    if (n == 0) break;
    digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  return digest.finish_hex();
}

ApiResult<std::optional<ResolvedSource>> resolve_batch_source(const BatchContext& context, const BatchSource& source) {
  if (source.job_id && source.version_id)
    return std::unexpected(invalid_batch_request("Choose one saved raw version."));
  if (source.job_id) {
    auto job = TRY(ensure_job_exists(*context.runtime->jobs(), *source.job_id));
    if (job.request.recording_id != source.recording_id)
      return std::unexpected(invalid_batch_request("Source transcript belongs to another recording."));
    if (job.status.state != JobStatus::State::succeeded || !job.status.result)
      return std::unexpected(invalid_batch_request("Select a successful saved raw transcript."));
    const auto& result = *job.status.result;
    ResolvedSource out{result.transcript, result.transcript.raw_text};
    if (result.cleanup.state == CleanupResult::State::succeeded) out.previous_text = result.cleanup.cleaned_text;
    return out;
  }
  if (source.version_id) {
    for (const auto& batch :
         TRY(load_batch_records(context.store->dir, context.store->read_profile, *context.store->clock)))
      for (const auto& item : batch.items) {
        if (item.state != "succeeded" || !item.version || item.version->id != *source.version_id ||
            item.version->source.recording_id != source.recording_id)
          continue;
        if (!item.version->transcript)
          return std::unexpected(invalid_batch_request("Raw version metadata unavailable."));
        return ResolvedSource{*item.version->transcript, item.version->text};
      }
    return std::unexpected(invalid_batch_request("Selected historical raw version is unavailable."));
  }
  return std::optional<ResolvedSource>{};
}

ApiResult<Batch> create_batch_plan(const BatchContext& context, const PlanRequest& request) {
  BatchStore& store = *context.store;
  std::lock_guard held(store.lock);
  if (request.sources.empty() || request.sources.size() > kMaxBatchSources)
    return std::unexpected(invalid_batch_request("Select 1–32 saved items."));
  std::set<Uuid> recordings;
  for (const auto& source : request.sources) recordings.insert(source.recording_id);
  if (recordings.size() != request.sources.size())
    return std::unexpected(invalid_batch_request("Select each recording only once."));
  if (request.serialize().size() > kMaxPlanRequestBytes)
    return std::unexpected(invalid_batch_request("Batch settings exceed 128 KiB."));
  if (request.operation == BatchOperation::cleanup) {
    auto profile = plan_profile(request);
    if (!profile || profile->kind == ModeKind::command)
      return std::unexpected(invalid_batch_request("Choose a Regular or Super cleanup mode."));
  }

  std::error_code ec;
  bool stored = std::filesystem::exists(batch_record_path(store.dir, request.id), ec);
  if (ec) return std::unexpected(storage_io_error(ec));
  if (stored) {
    auto existing = TRY(read_batch_record(store, request.id));
    if (existing.request.to_value() != request.to_value())
      return std::unexpected(invalid_batch_request("Batch ID already belongs to different settings."));
    return existing;
  }
  if (TRY(load_batch_records(store.dir, store.read_profile, *store.clock)).size() >= kMaxStoredBatches)
    return std::unexpected(ApiError::transient(
        ErrorCode::rate_limited, "Batch history is full; export results and delete completed batches first."));

  auto execution = TRY(context.identity());
  Batch batch;
  batch.id = request.id;
  batch.state = "planned";
  batch.request = request;
  batch.execution_identity = execution;
  for (const auto& source : request.sources) batch.items.push_back(plan_item(context, request, source, execution));
  batch.created_at_ms = context.runtime->clock().now_ms();
  batch.paid_work = is_paid_work(request);
  if (batch.paid_work)
    for (const auto& item : batch.items)
      if (item.state == "queued" && !item.reuse_available) ++batch.likely_paid_items;
  batch.provider_model = provider_model_text(request);
  TRY(save_batch_results(store, batch));
  return batch;
}

}  // namespace quorin::api
