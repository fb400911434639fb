// The recognition of one saved recording: worker health, the audio as 16 kHz PCM (the prepared
// copy, an in-process WAV decode or the converter), silence trimming for the final pass, and the
// recognition whole or window by window through the preview memory and the recognition cache.
#include <cerrno>

#include <quorin/platform/file_io.h>

#include "latency/registry.h"
#include "lib/product.h"
#include "lib/store.h"
#include "local_stt/audio_read.h"
#include "local_stt/client.h"
#include "local_stt/managed.h"
#include "local_stt/silence.h"
#include "speech/unicode.h"

namespace quorin::api {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kTextLimit = 1'048'576;
constexpr std::uint64_t kPreviewTailMargin = 3'200;
constexpr std::uint64_t kCommitMargin = 3'200;
constexpr std::uint64_t kPrefixRead = 65'536;

ApiError model_file_error() {
  return ApiError::permanent(ErrorCode::provider_unavailable,
                             "The selected local model file is missing or unreadable. Verify it in Settings → "
                             "Transcription, then retry the saved audio.");
}
ApiError converter_error() {
  return ApiError::permanent(
      ErrorCode::provider_unavailable,
      with_product_name<"The bundled audio converter is missing or unreadable. Reinstall or update {product}, then "
                        "retry the saved audio.">);
}
ApiError health_reply_error() {
  return ApiError::permanent(ErrorCode::provider_unavailable,
                             with_product_name<"The local speech worker returned an invalid or unauthenticated "
                                               "health response. Update {product} to repair its bundled runtime, then "
                                               "retry the saved audio.">);
}
ApiError missing_audio_error() { return saved_audio_unreadable_error(); }
ApiError length_mismatch_error() {
  return ApiError::permanent(ErrorCode::audio_not_saved, "Saved audio length does not match its metadata.");
}

// Appends a window's text unless the transcript would reach 1 MiB.
ApiResult<void> append_checked(std::string& text, std::string_view piece) {
  if (text.size() + piece.size() >= kTextLimit) return std::unexpected(local_malformed_output_error());
  append_window_text(text, piece);
  return {};
}

bool read_at(int fd, std::uint64_t offset, std::string& out, std::uint64_t n) {
  out.resize(n);
  std::uint64_t done = 0;
  while (done < n) {
    auto got = platform::read_some_at(fd, out.data() + done, n - done, offset + done);
    if (got <= 0) return false;
    done += static_cast<std::uint64_t>(got);
  }
  return true;
}

std::shared_ptr<const Sha256> extended(const std::shared_ptr<const Sha256>& hash, std::string_view bytes) {
  auto next = hash ? hash->clone() : std::make_unique<Sha256>();
  next->update(bytes);
  return next;
}

Digest32 finished(const std::shared_ptr<const Sha256>& hash) {
  auto copy = hash ? hash->clone() : std::make_unique<Sha256>();
  return copy->finish();
}

}  // namespace

ApiResult<void> LocalClient::check_health(const Call& call) {
  if (healthy_recently()) return {};
  auto fail = [&](ApiError e) -> ApiResult<void> {
    set_healthy(false);
    return std::unexpected(std::move(e));
  };
  auto endpoint = resolve_endpoint();
  if (!endpoint) {
    if (engine_ == Engine::managed) {
      auto state = runtime_->status();
      if (std::holds_alternative<engine_state::MissingRuntime>(state)) return fail(converter_error());
      if (std::holds_alternative<engine_state::MissingWeights>(state)) return fail(model_file_error());
    }
    return fail(readiness_error());
  }
  switch (check_worker_health(*endpoint, call.stop)) {
    case HealthOutcome::healthy:
      set_healthy(true);
      return {};
    case HealthOutcome::model_unreadable:
      return fail(model_file_error());
    case HealthOutcome::converter_unreadable:
      return fail(converter_error());
    case HealthOutcome::invalid:
      return fail(health_reply_error());
    default:
      return fail(readiness_error());
  }
}

ApiResult<Transcript> LocalClient::transcribe_saved_audio(const LocalConfig& endpoint,
                                                          const RecordingAudioSource& audio,
                                                          const TranscriptionOptions& options, bool preview,
                                                          const Call& call) {
  const auto& id = audio.metadata.id;
  bool reuse = preview;
  if (!reuse) {
    std::lock_guard lock(preview_m_);
    reuse = preview_memory_.noted_recently(id, clock_->monotonic());
  }
  TRY(check_health(call));

  auto result = [&](std::string text) {
    return Transcript{std::move(text), options.selection, ExecutionLocation::self_hosted_server, options.input_language,
                      options.output_language};
  };

  if (audio.prepared) {
    std::error_code ec;
    auto st = fs::symlink_status(audio.audio_path, ec);
    if (ec || !fs::is_regular_file(st)) return std::unexpected(missing_audio_error());
    auto size = fs::file_size(audio.audio_path, ec);
    if (ec || size < audio.metadata.byte_length) return std::unexpected(missing_audio_error());
    if (preview) return result(TRY(transcribe_prepared(endpoint, audio, options, true, call)));
    if (size != audio.metadata.byte_length) return std::unexpected(missing_audio_error());
    auto trimmed = TRY(trim_prepared_copy(preparations_, audio, *latency_, vad_));
    return result(TRY(transcribe_prepared(endpoint, trimmed.source, options, false, call)));
  }

  auto format = converter_input_format(audio.metadata.mime_type);
  if (!format)
    return std::unexpected(ApiError::permanent(ErrorCode::unsupported_capability,
                                               "Local transcription does not support this audio container."));
  std::error_code ec;
  auto canonical = fs::canonical(audio.audio_path, ec);
  if (ec) return std::unexpected(missing_audio_error());
  auto st = fs::symlink_status(canonical, ec);
  if (ec || !fs::is_regular_file(st)) return std::unexpected(missing_audio_error());
  auto size = fs::file_size(canonical, ec);
  if (ec || size == 0) return std::unexpected(missing_audio_error());
  if (size != audio.metadata.byte_length) return std::unexpected(length_mismatch_error());
  if (size > endpoint.max_audio_bytes) return std::unexpected(local_byte_limit_error());

  auto decoded = TRY(read_saved_pcm(audio.audio_path, endpoint.max_audio_bytes, true));
  std::string pcm;
  if (decoded) {
    pcm = std::move(*decoded);
  } else {
    auto deadline = std::min(call.deadline, std::chrono::steady_clock::now() + endpoint.timeout);
    pcm = TRY(run_converter(endpoint.ffmpeg, *format, canonical, endpoint.max_audio_bytes, deadline, call.stop));
  }
  if (pcm.empty() || pcm.size() % 2 != 0) return std::unexpected(local_malformed_output_error());
  if (!preview) pcm = trim_silence(preparations_, id, bytes_of(pcm), *latency_, vad_);

  if (!reuse && options.input_language != InputLanguage::mixed) {
    auto wav = wav_from_pcm_window(bytes_of(pcm));
    return result(TRY(recognize_wav(std::nullopt, wav, endpoint, options, id, preview, call)));
  }
  return result(TRY(recognize_windows(endpoint, audio, options, pcm, reuse, preview, call)));
}

ApiResult<std::string> LocalClient::recognize_windows(const LocalConfig& endpoint, const RecordingAudioSource& audio,
                                                      const TranscriptionOptions& options, const std::string& pcm,
                                                      bool reuse, bool preview, const Call& call) {
  if (pcm.empty() || pcm.size() % 2 != 0) return std::unexpected(local_malformed_output_error());
  const auto& id = audio.metadata.id;
  auto windows = reuse ? split_preview_windows(bytes_of(pcm)) : split_mixed_windows(bytes_of(pcm));
  std::string text;
  bool sent = false;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    auto [start, end] = windows[i];
    if (preview && (i + 1 == windows.size() || end + kPreviewTailMargin > pcm.size())) break;
    auto wav = wav_from_pcm_window(bytes_of(std::string_view(pcm).substr(start, end - start)));
    auto key = segment_cache_key(id, endpoint, options, wav);
    std::optional<std::string> piece;
    if (reuse) piece = cached_text(key);
    if (!piece) {
      if (preview && sent) break;
      piece = TRY(recognize_wav(std::nullopt, wav, endpoint, options, id, preview, call));
      sent = true;
      if (reuse) remember_text(id, key, *piece);
    }
    TRY(append_checked(text, *piece));
  }
  return text;
}

// One pass over a prepared copy, chunk by chunk from where its recognition cache entry settled.
struct LocalClient::PreparedPass {
  // What a step did with the chunk at the offset: left it to the next step, moved the offset on,
  // or ended the pass.
  enum class Step { passed, advanced, finished };

  LocalClient& client;
  const LocalConfig& endpoint;
  const TranscriptionOptions& options;
  const Uuid& id;
  bool preview;
  const Call& call;
  int fd;
  std::uint64_t total;
  Digest32 identity;
  RecognitionCacheEntry work{};
  std::uint64_t offset = 0;
  std::string text{};
  bool recognised = false;

  void store() {
    work.updated_at = client.clock_->monotonic();
    client.store_cache_entry(identity, work);
  }

  void settle(std::string_view bytes, std::uint64_t end) {
    work.prefix_hash = extended(work.prefix_hash, bytes);
    work.committed_bytes = end;
    offset = end;
    work.committed_text = text;
    work.provisional.reset();
    store();
  }

  // Continues the cache entry of this copy, or starts afresh.
  ApiResult<void> resume_settled_work() {
    auto found = client.find_cache_entry(identity);
    if (found && found->committed_bytes > total) found.reset();
    if (found && !preview) {
      // The final pass checks that the copy still begins with the audio the entry settled.
      Sha256 hash;
      std::string block;
      for (std::uint64_t at = 0; at < found->committed_bytes; at += kPrefixRead) {
        if (!read_at(fd, at, block, std::min(kPrefixRead, found->committed_bytes - at)))
          return std::unexpected(missing_audio_error());
        hash.update(std::string_view(block));
      }
      if (hash.finish() != finished(found->prefix_hash)) found.reset();
    }
    work = found.value_or(RecognitionCacheEntry{});
    if (!found) work.updated_at = client.clock_->monotonic();
    offset = work.committed_bytes;
    text = work.committed_text;
    return {};
  }

  ApiResult<std::string> run() {
    std::string chunk;
    while (offset < total) {
      std::uint64_t n = std::min(total - offset, kChunkBytes);
      if (!read_at(fd, offset, chunk, n)) return std::unexpected(missing_audio_error());
      auto step = TRY(skip_silence(chunk));
      if (step == Step::passed) step = TRY(reuse_provisional(chunk));
      if (step == Step::passed) step = TRY(recognise_window(chunk));
      if (step == Step::finished) break;
    }
    return text;
  }

  // Digital silence, a chunk without speech before any text, and a quiet tail after some.
  ApiResult<Step> skip_silence(const std::string& chunk) {
    ByteView view = bytes_of(chunk);
    if (all_zero(view)) {
      client.latency_->mark(id, "digital_silence_skipped");
      settle(chunk, offset + chunk.size());
      return Step::advanced;
    }
    if (text.empty() && is_quiet_window(view, client.vad_)) {
      client.latency_->mark(id, "no_speech_skipped");
      if (preview) return Step::finished;
      settle(chunk, offset + chunk.size());
      return Step::advanced;
    }
    if (offset > 0 && unicode::is_nonblank(text)) {
      std::uint64_t c = std::min(offset, kTailContext);
      std::string buffer;
      if (!read_at(fd, offset - c, buffer, c)) return std::unexpected(missing_audio_error());
      buffer += chunk;
      if (is_quiet_tail(bytes_of(buffer), c + chunk.size(), c, client.vad_)) {
        client.latency_->mark(id, "quiet_tail_skipped");
        settle(chunk, offset + chunk.size());
        return Step::advanced;
      }
    }
    return Step::passed;
  }

  // The text of a preview's provisional window, when the chunk still begins with that window and
  // only quiet follows it in the copy.
  ApiResult<Step> reuse_provisional(const std::string& chunk) {
    if (!work.provisional || work.committed_bytes != offset || work.provisional->end <= offset ||
        work.provisional->end > total)
      return Step::passed;
    const auto window = *work.provisional;
    auto stored = client.cached_text(window.segment_key);
    std::uint64_t length = window.end - offset;
    if (!stored || length > chunk.size()) return Step::passed;
    auto wav = wav_from_pcm_window(bytes_of(chunk).first(length));
    if (segment_cache_key(id, endpoint, options, wav) != window.segment_key ||
        !file_tail_is_quiet(fd, window.end, total, client.vad_))
      return Step::passed;
    client.latency_->mark(id, "provisional_window_reused");
    client.latency_->count(id, "recognition_cache_hits");
    TRY(append_checked(text, *stored));
    if (preview) return Step::finished;
    settle(std::string_view(chunk).substr(0, length), window.end);
    return Step::advanced;
  }

  // The chunk's first speech window, from the cache or recognised: settled when it ends well
  // before the chunk does, else a preview keeps it as provisional.
  ApiResult<Step> recognise_window(const std::string& chunk) {
    ByteView view = bytes_of(chunk);
    auto plan = plan_speech_windows(view, client.vad_);
    std::uint64_t e = plan.front().second;
    bool commits = plan.size() == 2 && chunk.size() >= e + kCommitMargin;
    auto wav = wav_from_pcm_window(view.first(e));
    auto key = segment_cache_key(id, endpoint, options, wav);
    auto piece = client.cached_text(key);
    if (piece) {
      client.latency_->mark(id, "recognition_cache_hit");
      client.latency_->count(id, "recognition_cache_hits");
    } else {
      if (preview && recognised) return Step::finished;
      piece = TRY(client.recognize_wav(PcmWindow{offset, offset + e}, wav, endpoint, options, id, preview, call));
      client.remember_text(id, key, *piece);
      recognised = true;
    }
    TRY(append_checked(text, *piece));
    if (commits) {
      settle(std::string_view(chunk).substr(0, e), offset + e);
      return Step::advanced;
    }
    if (preview) {
      work.provisional = ProvisionalWindow{offset + e, key};
      store();
    }
    offset += e;
    return Step::advanced;
  }
};

ApiResult<std::string> LocalClient::transcribe_prepared(const LocalConfig& endpoint, const RecordingAudioSource& audio,
                                                        const TranscriptionOptions& options, bool preview,
                                                        const Call& call) {
  const auto& id = audio.metadata.id;
  const auto& copy = *audio.prepared;
  UniqueFd fd(platform::open_file(copy.pcm_path, platform::open_flags::read));
  if (!fd) return std::unexpected(missing_audio_error());
  auto st = platform::file_info(fd.get());
  const std::uint64_t total = copy.pcm_bytes;
  if (!st || total == 0 || total % 2 != 0 || st->size < total) return std::unexpected(missing_audio_error());

  PreparedPass pass{
      *this, endpoint, options, id, preview, call, fd.get(), total, segment_cache_key(id, endpoint, options, {})};
  TRY(pass.resume_settled_work());
  if (!preview) {
    latency_->set_detail(id, "prepared_bytes", total);
    latency_->set_detail(id, "committed_bytes_at_final", pass.work.committed_bytes);
  }
  return pass.run();
}

// ---- the provider operations that recognise

namespace {

ApiError engine_busy_error() {
  return ApiError::transient(
      ErrorCode::provider_unavailable,
      "The local speech worker is busy with another transcription. Saved audio can be retried when "
      "it finishes.");
}

}  // namespace

ApiResult<Transcript> LocalClient::preview(const RecordingAudioSource& audio, const TranscriptionOptions& options,
                                           std::stop_token stop) {
  std::optional<ModelChangeLock::Guard> lease;
  if (engine_ == Engine::managed) lease = TRY(runtime_->model_change_read_guard());
  auto endpoint = TRY(check_local_request(options));
  if (!transcription_permit_.try_acquire()) return std::unexpected(engine_busy_error());
  struct Release {
    std::binary_semaphore& s;
    ~Release() { s.release(); }
  } release{transcription_permit_};
  {
    std::lock_guard lock(preview_m_);
    preview_memory_.note_recording(audio.metadata.id, clock_->monotonic());
  }
  Call call{stop, std::chrono::steady_clock::now() + endpoint.timeout};
  auto result = transcribe_saved_audio(endpoint, audio, options, true, call);
  if (!result && std::chrono::steady_clock::now() >= call.deadline) return std::unexpected(local_timed_out_error());
  return result;
}

bool LocalClient::keep_running_preview(const LocalConfig& endpoint, const RecordingAudioSource& audio,
                                       const TranscriptionOptions& options) {
  auto running = running_preview();
  const auto& id = audio.metadata.id;
  if (!running || !running->window || running->recording != id || !audio.prepared) return false;
  auto [start, end] = *running->window;
  auto entry = find_cache_entry(segment_cache_key(id, endpoint, options, {}));
  std::uint64_t committed = entry ? entry->committed_bytes : 0;
  std::uint64_t total = audio.prepared->pcm_bytes;
  latency_->set_detail(id, "preview_tail_ms_at_stop", total > end ? (total - end) / 32 : 0);
  if (start != committed || end <= start || end > total) {
    latency_->set_text_detail(id, "preview_retention", "window_changed");
    return false;
  }
  UniqueFd fd(platform::open_file(audio.prepared->pcm_path, platform::open_flags::read));
  std::string chunk;
  std::uint64_t n = std::min(total - committed, kChunkBytes);
  if (!fd || !read_at(fd.get(), committed, chunk, n) || end - committed > n) return false;
  auto wav = wav_from_pcm_window(bytes_of(std::string_view(chunk).substr(0, end - committed)));
  if (segment_cache_key(id, endpoint, options, wav) != running->key) return false;
  if (committed + plan_speech_windows(bytes_of(chunk), vad_).front().second == end) {
    latency_->set_text_detail(id, "preview_retention", "final_window_matches");
    return true;
  }
  bool quiet = file_tail_is_quiet(fd.get(), end, total, vad_);
  latency_->set_text_detail(id, "preview_retention", quiet ? "quiet_tail" : "tail_not_proven_quiet");
  return quiet;
}

ApiResult<Transcript> LocalClient::transcribe(const RecordingAudioSource& audio, const TranscriptionOptions& options,
                                              std::stop_token stop) {
  const auto& id = audio.metadata.id;
  std::optional<ModelChangeLock::Guard> lease;
  if (engine_ == Engine::managed) lease = TRY(runtime_->model_change_read_guard());
  auto endpoint = TRY(check_local_request(options));
  // Warm only when the ready worker serves this model and answered a health check lately; a
  // recognition never learns that its engine was cold.
  bool warm = false;
  if (engine_ == Engine::managed) {
    auto worker = runtime_->ready_worker();
    warm = worker && worker->model == endpoint.model && healthy_recently();
  }
  latency_->set_warm(id, warm ? WarmState::warm : WarmState::unknown);
  latency_->mark(id, "final_requested");
  latency_->set_text_detail(id, "model", endpoint.model);
  if (engine_ == Engine::managed) {
    auto state = runtime_->status();
    if (auto* ready = std::get_if<engine_state::Ready>(&state))
      latency_->set_text_detail(id, "backend", ready->backend);
  }
  bool kept = keep_running_preview(endpoint, audio, options);
  if (kept)
    latency_->mark(id, "matching_preview_retained");
  else
    finalize_preview(endpoint);
  // Waits in turns of 50 ms; an abandoned preview is asked again to stop between turns.
  while (!transcription_permit_.try_acquire_for(std::chrono::milliseconds(50))) {
    if (stop.stop_requested()) return std::unexpected(local_timed_out_error());
    if (!kept) finalize_preview(endpoint);
  }
  struct Release {
    std::binary_semaphore& s;
    ~Release() { s.release(); }
  } release{transcription_permit_};
  latency_->mark(id, "provider_slot_acquired");
  Call call{stop, std::chrono::steady_clock::now() + endpoint.timeout};
  auto result = transcribe_saved_audio(endpoint, audio, options, false, call);
  if (!result && std::chrono::steady_clock::now() >= call.deadline) result = std::unexpected(local_timed_out_error());
  if (!result) {
    set_healthy(false);
    if (engine_ == Engine::managed &&
        (result.error().code == ErrorCode::provider_timeout || result.error().code == ErrorCode::provider_failed))
      runtime_->record_gpu_inference_failure();
  }
  return result;
}

}  // namespace quorin::api
