#include "local_stt/client.h"

#include <algorithm>

#include <fmt/format.h>
#include <quorin/platform/file_io.h>

#include "desktop_settings/catalog.h"
#include "language/language.h"
#include "latency/registry.h"
#include "lib/config.h"
#include "lib/product.h"
#include "local_stt/managed.h"
#include "speech/unicode.h"

namespace quorin::api {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxHints = 128;
constexpr std::size_t kMaxHintBytes = 4096;
constexpr std::size_t kSegmentCapacity = 128;
constexpr std::size_t kNotedLimit = 16;
constexpr std::size_t kCacheEntries = 16;

ApiError unavailable(std::string message) {
  return ApiError::transient(ErrorCode::provider_unavailable, std::move(message));
}

bool expired(MonotonicInstant at, MonotonicInstant now) { return now - at >= kRecentFor; }

bool is_plain_file(const std::optional<fs::path>& path) {
  if (!path) return false;
  std::error_code ec;
  auto st = fs::symlink_status(*path, ec);
  return !ec && fs::is_regular_file(st);
}

}  // namespace

ApiError local_config_invalid_error() {
  return ApiError::permanent(
      ErrorCode::provider_unavailable,
      "Local configuration requires an HTTP /inference URL, an allowlisted model, absolute model/runtime paths and "
      "positive limits (audio at most 1 GiB).");
}
ApiError local_not_configured_error() {
  return unavailable(
      "No local transcription model is configured. Select a model in Settings → Transcription, then retry the saved "
      "audio.");
}
ApiError local_worker_unreachable_error() {
  return unavailable(
      "The local speech worker could not be reached. Restart the local model in Settings → Transcription, then retry "
      "the saved audio.");
}
ApiError local_timed_out_error() {
  return ApiError::transient(ErrorCode::provider_timeout,
                             "Local transcription timed out; saved audio is retained for retry.");
}
ApiError local_malformed_output_error() {
  return ApiError::transient(ErrorCode::invalid_provider_response,
                             "Local runtime returned malformed or oversized output; saved audio is retained.");
}
ApiError local_identity_error() {
  return unavailable(
      with_product_name<"The local speech worker's identity could not be verified. Restart or update {product}, then "
                        "retry the saved audio.">);
}
ApiError local_inference_failed_error(unsigned status) {
  auto code = status == 503 ? ErrorCode::provider_unavailable : ErrorCode::provider_failed;
  std::string message = "Local inference failed; saved audio is retained for retry.";
  return status >= 500 && status <= 599 ? ApiError::transient(code, std::move(message))
                                        : ApiError::permanent(code, std::move(message));
}
ApiError audio_conversion_error() {
  return ApiError::transient(ErrorCode::provider_failed, "Audio conversion failed; saved audio is retained for retry.");
}
ApiError local_byte_limit_error() {
  return ApiError::permanent(
      ErrorCode::unsupported_capability,
      "Audio exceeds the configured local byte limit; retained audio can be segmented or retried "
      "with a larger limit.");
}
ApiError map_request_error(const HttpFailure& failure) {
  return failure.kind == HttpFailure::Kind::timed_out ? local_timed_out_error() : local_worker_unreachable_error();
}

LocalRequestLimits managed_request_limits(const ServiceConfig& config) {
  const auto& timeout = config.local_stt_timeout;
  const auto& bytes = config.local_stt_max_audio_bytes;
  LocalRequestLimits limits;
  if (timeout.positive()) limits.timeout = std::chrono::seconds(timeout.value);
  if (bytes.positive() && bytes.value <= kLargestLocalAudioBytes) limits.max_audio_bytes = bytes.value;
  return limits;
}

std::optional<LocalConfig> local_client_config(const ServiceConfig& config) {
  using Read = NumberSetting::Read;
  const auto& url = config.local_stt_url;
  if (!url || !is_valid_utf8(*url)) return std::nullopt;
  const auto& model = config.local_stt_model;
  if (!model || !is_valid_utf8(*model)) return std::nullopt;
  if (!config.local_stt_model_path) return std::nullopt;
  const auto& timeout = config.local_stt_timeout;
  const auto& bytes = config.local_stt_max_audio_bytes;
  if (timeout.read == Read::unreadable || bytes.read == Read::unreadable) return std::nullopt;
  LocalConfig c;
  c.url = *url;
  c.model = *model;
  c.model_path = fs::path(*config.local_stt_model_path);
  c.ffmpeg = config.local_stt_ffmpeg ? fs::path(*config.local_stt_ffmpeg) : fs::path("/usr/bin/ffmpeg");
  c.timeout = timeout.read == Read::value ? std::chrono::seconds(timeout.value) : kDefaultLocalTimeout;
  c.max_audio_bytes = bytes.read == Read::value ? bytes.value : kDefaultLocalAudioBytes;
  return c;
}

bool is_self_hosted_model(std::string_view model) {
  return std::ranges::find(kSelfHostedModels, model) != kSelfHostedModels.end();
}

ApiResult<void> validate_local_config(const LocalConfig& c) {
  auto url = parse_absolute_url(c.url);
  bool ok = url && (url->scheme == "https" || (url->scheme == "http" && is_loopback_host(url->host))) &&
            !url->host.empty() && !url->has_user && !url->has_password && !url->query && !url->has_fragment &&
            url->path == "/inference" && is_self_hosted_model(c.model) && c.model_path.is_absolute() &&
            c.ffmpeg.is_absolute() && c.timeout.count() != 0 && c.max_audio_bytes >= 1 &&
            c.max_audio_bytes <= kLargestLocalAudioBytes;
  if (!ok) return std::unexpected(local_config_invalid_error());
  return {};
}

// ---- the preview memory and the recognition cache

std::optional<std::string> SegmentCache::lookup(const Digest32& key, MonotonicInstant now) const {
  for (const auto& s : segments_)
    if (s.key == key && !expired(s.stored, now)) return s.text;
  return std::nullopt;
}

void SegmentCache::store(const Uuid& recording, const Digest32& key, std::string text, MonotonicInstant now) {
  note_recording(recording, now);
  std::erase_if(segments_, [&](const Segment& s) { return s.key == key || expired(s.stored, now); });
  while (segments_.size() >= kSegmentCapacity) segments_.pop_front();
  segments_.push_back({std::move(text), key, now});
}

void SegmentCache::note_recording(const Uuid& recording, MonotonicInstant now) {
  std::erase_if(noted_, [&](const auto& e) { return expired(e.second, now); });
  if (noted_.size() >= kNotedLimit) noted_.clear();
  noted_[recording] = now;
}

bool SegmentCache::noted_recently(const Uuid& recording, MonotonicInstant now) const {
  auto it = noted_.find(recording);
  return it != noted_.end() && !expired(it->second, now);
}

std::optional<RecognitionCacheEntry> RecognitionCache::find(const Digest32& key, MonotonicInstant now) {
  std::erase_if(entries_, [&](const auto& e) { return expired(e.second.updated_at, now); });
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void RecognitionCache::store(const Digest32& key, RecognitionCacheEntry entry) {
  if (!entries_.contains(key) && entries_.size() >= kCacheEntries) entries_.clear();
  entries_.insert_or_assign(key, std::move(entry));
}

// ---- the client

LocalClient::LocalClient(Engine engine, const Clock& clock, std::shared_ptr<LatencyRegistry> latency)
    : engine_(engine), clock_(&clock), latency_(latency ? std::move(latency) : std::make_shared<LatencyRegistry>()) {}

LocalClient::~LocalClient() {
  monitor_.request_stop();
  if (monitor_.joinable() && monitor_.get_id() == std::this_thread::get_id()) monitor_.detach();
}

ApiResult<std::shared_ptr<LocalClient>> LocalClient::build(std::optional<LocalConfig> config, const Clock& clock,
                                                           std::shared_ptr<LatencyRegistry> latency) {
  if (config) TRY(validate_local_config(*config));
  HttpClientOptions options;
  options.connect_timeout = std::chrono::seconds(5);
  auto http = HttpClient::create(options);
  if (!http) return std::unexpected(local_config_invalid_error());
  std::shared_ptr<LocalClient> client(
      new LocalClient(config ? Engine::self_hosted : Engine::unconfigured, clock, std::move(latency)));
  client->config_ = std::move(config);
  client->http_ = *http;
  return client;
}

std::shared_ptr<LocalClient> LocalClient::managed(std::shared_ptr<ManagedRuntime> runtime, const Clock& clock,
                                                  std::shared_ptr<LatencyRegistry> latency, LocalRequestLimits limits) {
  auto client = build(std::nullopt, clock, std::move(latency));
  if (!client) return nullptr;
  (*client)->engine_ = Engine::managed;
  (*client)->runtime_ = std::move(runtime);
  (*client)->managed_limits_ = limits;
  return *client;
}

std::optional<LocalConfig> LocalClient::resolve_endpoint() const {
  switch (engine_) {
    case Engine::unconfigured:
      return std::nullopt;
    case Engine::self_hosted:
      return config_;
    case Engine::managed:
      break;
  }
  auto worker = runtime_->ready_worker();
  if (!worker || !runtime_->config().converter) return std::nullopt;
  LocalConfig c;
  c.url = worker->base_url() + (worker->model == kParakeetModel ? "/v1/audio/transcriptions" : "/inference");
  c.model = worker->model;
  c.model_path = worker->weights_path;
  c.ffmpeg = *runtime_->config().converter;
  c.auth = WorkerAuth{worker->capability, worker->instance_id};
  c.timeout = managed_limits_.timeout;
  c.max_audio_bytes = managed_limits_.max_audio_bytes;
  return c;
}

ApiError LocalClient::readiness_error() const {
  switch (engine_) {
    case Engine::unconfigured:
      return local_not_configured_error();
    case Engine::self_hosted:
      return local_worker_unreachable_error();
    case Engine::managed:
      break;
  }
  using namespace engine_state;
  auto state = runtime_->status();
  // Idle with a selected model is the moment before the supervisor starts its worker.
  const bool about_to_start = std::holds_alternative<Idle>(state) && runtime_->selected_model();
  constexpr const char* still_starting =
      "The local model is still starting. Wait for Ready in Settings → Transcription, then retry the saved audio.";
  std::string message = std::visit(
      [about_to_start, still_starting](const auto& s) -> std::string {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, Idle>)
          return about_to_start ? still_starting
                                : "No local model is loaded. Select one in Settings → Transcription, then retry the "
                                  "saved audio.";
        else if constexpr (std::is_same_v<T, MissingRuntime>)
          return with_product_name<
              "The bundled speech runtime is missing. Reinstall or update {product}, then retry "
              "the saved audio.">;
        else if constexpr (std::is_same_v<T, MissingWeights>)
          return "The selected model has not been downloaded or verified. Open Settings → Transcription to prepare "
                 "it, then retry the saved audio.";
        else if constexpr (std::is_same_v<T, Starting>)
          return still_starting;
        else if constexpr (std::is_same_v<T, Ready>)
          return "The local speech worker stopped responding. Restart the model in Settings → Transcription, then "
                 "retry the saved audio.";
        else if constexpr (std::is_same_v<T, Stopping>)
          return "The local model is stopping. Wait for it to restart, then retry the saved audio.";
        else {
          const auto& e = s.error;
          if (e == "weights_missing" || e == "weights_changed_since_verification")
            return "The local model file is missing or changed since verification. Verify it in Settings → "
                   "Transcription, then retry the saved audio.";
          if (e == "gpu_unavailable" || e == "gpu_backend_not_used")
            return "The local model could not start on the GPU. Choose Automatic or CPU in Settings → Transcription, "
                   "then retry the saved audio.";
          if (e == "worker_start_timeout")
            return with_product_name<
                "The local speech worker did not become ready before the startup deadline. "
                "Restart the model in Settings → Transcription; if this began after an update, "
                "update or reinstall {product} to repair its bundled runtime. Saved audio can be "
                "retried.">;
          if (e == "worker_handshake_failed" || e == "worker_identity_mismatch")
            return with_product_name<
                "The bundled speech worker could not complete its authentication handshake. "
                "Update or reinstall {product} to repair the runtime; your saved audio can be "
                "retried.">;
          if (e == "worker_exited_during_startup")
            return "The local speech worker exited while loading the model. Restart it in Settings → Transcription, "
                   "then retry the saved audio.";
          return "The local speech worker failed to start. Open Settings → Transcription for its runtime status, then "
                 "retry the saved audio.";
        }
      },
      state);
  return unavailable(std::move(message));
}

ApiResult<LocalConfig> LocalClient::check_local_request(const TranscriptionOptions& options) const {
  auto alias_mismatch = [] {
    return ApiError::permanent(ErrorCode::invalid_request, "Select the configured local model alias.");
  };
  if (options.selection.provider != ProviderId::local) return std::unexpected(alias_mismatch());
  if (engine_ == Engine::managed)
    TRY(check_language_support(options.selection, options.input_language, options.output_language));
  auto endpoint = resolve_endpoint();
  if (!endpoint) return std::unexpected(readiness_error());
  if (options.selection.model != endpoint->model) {
    if (engine_ == Engine::managed)
      return std::unexpected(unavailable(
          "The selected local model is not loaded. Open transcription setup to load it, then retry the saved audio."));
    return std::unexpected(alias_mismatch());
  }
  // The languages the catalog gives the loaded model; one it does not list is not held back here.
  const auto* listed = find_speech_catalog_model(endpoint->model);
  const bool heard =
      !listed || std::ranges::find(listed->input_languages, options.input_language) != listed->input_languages.end();
  if (options.output_language.is_translate() || !heard)
    return std::unexpected(
        ApiError::permanent(ErrorCode::unsupported_capability,
                            "This local model supports preservation only; ivrit-turbo requires Hebrew "
                            "input."));
  std::size_t bytes = 0;
  for (const auto& h : options.vocabulary.hints) bytes += h.size();
  if (options.vocabulary.hints.size() > kMaxHints || bytes > kMaxHintBytes)
    return std::unexpected(
        ApiError::permanent(ErrorCode::invalid_request, "Local vocabulary hints exceed 128 entries or 4096 bytes."));
  return *endpoint;
}

// ---- shared state

bool LocalClient::healthy_recently() const {
  std::lock_guard lock(health_m_);
  return last_healthy_at_ && clock_->monotonic() - *last_healthy_at_ < kHealthyFor;
}

void LocalClient::set_healthy(bool healthy) {
  std::lock_guard lock(health_m_);
  if (healthy)
    last_healthy_at_ = clock_->monotonic();
  else
    last_healthy_at_.reset();
}

std::optional<std::string> LocalClient::preview_endpoint() const {
  std::lock_guard lock(preview_endpoint_m_);
  return preview_endpoint_;
}

std::optional<RunningPreview> LocalClient::running_preview() const {
  std::lock_guard lock(running_m_);
  return running_preview_;
}

std::optional<std::string> LocalClient::cached_text(const Digest32& key) {
  std::lock_guard lock(preview_m_);
  return preview_memory_.lookup(key, clock_->monotonic());
}

void LocalClient::remember_text(const Uuid& recording, const Digest32& key, const std::string& text) {
  std::lock_guard lock(preview_m_);
  preview_memory_.store(recording, key, text, clock_->monotonic());
}

std::optional<RecognitionCacheEntry> LocalClient::find_cache_entry(const Digest32& key) {
  std::lock_guard lock(cache_m_);
  return recognition_cache_.find(key, clock_->monotonic());
}

void LocalClient::store_cache_entry(const Digest32& key, RecognitionCacheEntry entry) {
  std::lock_guard lock(cache_m_);
  recognition_cache_.store(key, std::move(entry));
}

// ---- provider operations that do not recognise

LocalStatus LocalClient::status() const {
  if (engine_ != Engine::managed) return {engine_ == Engine::self_hosted, healthy_recently()};
  const auto selected = runtime_->selected_model();
  if (!selected) return {false, healthy_recently()};
  // The worker starts at the first dictation: a verified model whose worker is up, starting or not
  // yet asked for can be used now, not only once a check has passed.
  using namespace engine_state;
  const auto state = runtime_->status();
  const bool usable = (std::holds_alternative<Idle>(state) || std::holds_alternative<Starting>(state) ||
                       std::holds_alternative<Ready>(state)) &&
                      std::holds_alternative<install_state::Installed>(runtime_->install_state(*selected));
  return {true, usable || healthy_recently()};
}

bool LocalClient::should_retry(const ApiError& error) const {
  if (!error.retryable) return false;
  if (error.code == ErrorCode::provider_timeout || error.code == ErrorCode::provider_failed) return true;
  if (error.code != ErrorCode::provider_unavailable && error.code != ErrorCode::idempotency_conflict) return false;
  switch (engine_) {
    case Engine::unconfigured:
      return false;
    case Engine::self_hosted:
      return is_plain_file(config_->model_path) && is_plain_file(config_->ffmpeg);
    case Engine::managed:
      break;
  }
  using namespace engine_state;
  auto state = runtime_->status();
  if (std::holds_alternative<Starting>(state) || std::holds_alternative<Ready>(state) ||
      std::holds_alternative<Stopping>(state))
    return true;
  // The worker is about to start: the retry waits for it (ready_for_retry) instead of failing the job.
  if (std::holds_alternative<Idle>(state)) return runtime_->selected_model().has_value();
  if (auto* failed = std::get_if<Failed>(&state)) {
    const auto& e = failed->error;
    return e == "worker_exited" || e == "worker_start_failed" || e == "worker_start_timeout" ||
           e == "worker_exited_during_startup";
  }
  return false;
}

bool LocalClient::ready_for_retry() const {
  if (engine_ != Engine::managed) return true;
  using namespace engine_state;
  auto state = runtime_->status();
  if (std::holds_alternative<Starting>(state) || std::holds_alternative<Stopping>(state)) return false;
  if (std::holds_alternative<Idle>(state)) return !runtime_->selected_model();
  return true;
}

void LocalClient::forget_recent_recognitions() {
  {
    std::lock_guard lock(cache_m_);
    recognition_cache_ = RecognitionCache();
  }
  std::lock_guard lock(preview_m_);
  preview_memory_ = SegmentCache();
}

void LocalClient::start_health_monitor(std::chrono::milliseconds interval) {
  std::weak_ptr<LocalClient> weak = weak_from_this();
  monitor_ = std::jthread([weak, interval](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    while (!stop.stop_requested()) {
      {
        auto client = weak.lock();
        if (!client) return;
        auto endpoint = client->resolve_endpoint();
        client->set_healthy(endpoint && client->check_worker_health(*endpoint, stop) == HealthOutcome::healthy);
      }
      std::unique_lock lock(m);
      cv.wait_for(lock, stop, interval, [] { return false; });
    }
  });
}

std::shared_ptr<LocalClient> new_local_client(const ServiceConfig& settings, bool self_hosted_allowed,
                                              std::shared_ptr<ManagedRuntime> runtime, PreparationTable* preparations,
                                              bool monitor, std::shared_ptr<LatencyRegistry> latency) {
  std::shared_ptr<LocalClient> client;
  std::optional<LocalConfig> config;
  if (!runtime || self_hosted_allowed) config = local_client_config(settings);
  if (config) {
    // An invalid configuration leaves the client unconfigured; it never falls back to the managed engine.
    client = LocalClient::build(std::move(config), Clock::system(), latency).value_or(nullptr);
  } else if (runtime) {
    client = LocalClient::managed(std::move(runtime), Clock::system(), latency, managed_request_limits(settings));
  }
  if (!client) client = LocalClient::build(std::nullopt, Clock::system(), latency).value_or(nullptr);
  if (client) client->set_preparations(preparations);
  if (client && monitor) client->start_health_monitor();
  return client;
}

// ---- keys and texts

Digest32 segment_cache_key(const Uuid& recording, const LocalConfig& config, const TranscriptionOptions& options,
                           std::string_view wav) {
  static constexpr std::string_view kVersion = "quorin-local-segments/v1 pcm16k-mono prepared wav";
  json::Writer w;
  w.begin_array().value(kVersion).value(recording.str()).value(config.url).value(config.model);
  w.value(config.model_path.string());
  if (auto st = platform::path_info(config.model_path)) {
    w.value(st->size);
    if (st->modified_sec >= 0) {
      // Seconds then nine digits of nanoseconds: the whole count, which may exceed 64 bits.
      auto sec = static_cast<std::uint64_t>(st->modified_sec);
      std::string digits = fmt::format("{:09}", st->modified_nsec);
      if (sec != 0)
        digits = std::to_string(sec) + digits;
      else
        digits = std::to_string(st->modified_nsec);
      w.raw(digits);
    } else {
      w.null();
    }
  } else {
    w.null().null();
  }
  auto keyed = options;
  keyed.cleanup = CleanupPolicy::off();
  keyed.write(w);
  w.end_array();
  Sha256 hash;
  hash.update(std::string_view(w.str()));
  hash.update(wav);
  return hash.finish();
}

void append_window_text(std::string& text, std::string_view piece) {
  // White space is taken off the end only; a piece that was all white space adds nothing.
  std::size_t end = piece.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(piece[start]) & 0xC0) == 0x80) --start;
    std::size_t next = start;
    auto c = unicode::next_char(piece, next);
    if (next != end || c < 0 || !unicode::is_white_space(c)) break;
    end = start;
  }
  piece = piece.substr(0, end);
  if (piece.empty()) return;
  std::size_t i = 0;
  auto first = unicode::next_char(piece, i);
  if (!text.empty() && !(first >= 0 && unicode::is_white_space(first))) text.push_back(' ');
  text.append(piece);
}

}  // namespace quorin::api
