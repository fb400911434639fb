// The transcription of one saved recording by a cloud member: refusals before any audio is
// read, the request of each service, the Gemini files path for large audio, and the reply.
#include <condition_variable>
#include <cstring>

#include "latency/registry.h"
#include "lib/crypto.h"
#include "lib/text.h"
#include "providers/cloud/cloud_provider.h"
#include "providers/cloud/errors.h"
#include "providers/cloud/exchange.h"
#include "providers/cloud/gemini_request.h"
#include "providers/cloud/gemini_upload.h"
#include "providers/cloud/reply.h"
#include "speech/cloud_models.h"

namespace quorin::api::cloud {

namespace {

constexpr std::uint64_t kGeminiInlineLimit = 20'000'000;
constexpr std::size_t kMaxHints = 128;
constexpr std::size_t kMaxXaiHints = 100;
constexpr std::size_t kMaxXaiHintChars = 50;
constexpr std::size_t kMaxHintBytes = 256;
constexpr std::size_t kMaxHintTotal = 8000;
constexpr std::chrono::milliseconds kFilePoll{500};

ApiError hints_error() {
  return ApiError::permanent(
      ErrorCode::invalid_request,
      "Vocabulary hints must be short, nonempty single-line terms without angle brackets (128 terms "
      "/ 8000 bytes maximum).");
}

std::vector<std::string_view> language_codes(InputLanguage language) {
  switch (language) {
    case InputLanguage::he:
      return {"he"};
    case InputLanguage::mixed:
      return {"he", "en"};
    case InputLanguage::en:
      break;
  }
  return {"en"};
}

std::size_t utf8_chars(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

bool has_invalid_hint(const std::vector<std::string>& hints) {
  for (const auto& h : hints) {
    if (is_blank_text(h) || h.size() > kMaxHintBytes) return true;
    if (h.find_first_of("<>\r\n") != std::string::npos) return true;
  }
  return false;
}

bool real_wait(std::chrono::milliseconds d, const CallLimits& limits) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock l(m);
  auto until = std::chrono::steady_clock::now() + d;
  if (limits.deadline && *limits.deadline < until) until = *limits.deadline;
  cv.wait_until(l, limits.stop, until, [] { return false; });
  return !limits.cancelled() && !limits.expired();
}

ApiError interrupted(const CallLimits& limits) { return limits.cancelled() ? cancelled_error() : timeout_error(); }

bool is_text(const json::Value& object, std::string_view member, std::string_view value) {
  if (!object.is_object()) return false;
  auto it = object.find(member);
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

// The service's "sha256Hash" must be the canonical base64 of the content digest.
bool hash_matches(const json::Value& file, const Digest& content) {
  auto it = file.find("sha256Hash");
  if (it == file.end() || !it->is_string()) return true;
  const auto& text = it->get_ref<const std::string&>();
  auto bytes = base64_decode(text);
  if (!bytes || base64_encode(*bytes) != text || bytes->size() != content.size()) return false;
  return std::memcmp(bytes->data(), content.data(), content.size()) == 0;
}

HttpRequest post(std::string url, std::string_view auth_name, const Credential& credential) {
  HttpRequest r;
  r.method = "POST";
  r.url = std::move(url);
  r.headers.push_back({std::string(auth_name), credential.value()});
  return r;
}

}  // namespace

class CloudProvider::UploadLock {
 public:
  // Waits for the lock's one permit; false when the call was cancelled or ran out of time.
  bool acquire(const CallLimits& limits) {
    std::unique_lock l(m_);
    auto free = [&] { return !held_; };
    bool ok = limits.deadline ? cv_.wait_until(l, limits.stop, *limits.deadline, free) : cv_.wait(l, limits.stop, free);
    if (ok) held_ = true;
    return ok;
  }
  void release() {
    {
      std::lock_guard l(m_);
      held_ = false;
    }
    cv_.notify_one();
  }

 private:
  std::mutex m_;
  std::condition_variable_any cv_;
  bool held_{false};
};

std::shared_ptr<CloudProvider::UploadLock> CloudProvider::upload_lock(const std::filesystem::path& checkpoint) {
  std::lock_guard l(upload_locks_m_);
  auto& lock = upload_locks_[checkpoint];
  if (!lock) lock = std::make_shared<UploadLock>();
  return lock;
}

ApiResult<AudioFormat> CloudProvider::check_cloud_request(const RecordingMetadata& metadata,
                                                          const TranscriptionOptions& options) const {
  auto models = cloud_speech_model_names(provider_);
  if (options.selection.provider != provider_ ||
      std::find(models.begin(), models.end(), options.selection.model) == models.end())
    return std::unexpected(unsupported_model_error());
  if (options.output_language.is_translate())
    return std::unexpected(ApiError::permanent(ErrorCode::unsupported_capability,
                                               "Cloud transcription currently preserves speech; translation is not "
                                               "implemented."));
  if (metadata.capture_state == CaptureState::capturing)
    return std::unexpected(
        ApiError::transient(ErrorCode::audio_not_saved, "Finalize saved audio before transcription."));
  const auto& hints = options.vocabulary.hints;
  if (provider_ == ProviderId::grok) {
    if (options.input_language != InputLanguage::en)
      return std::unexpected(
          ApiError::permanent(ErrorCode::unsupported_capability,
                              "xAI does not publish Hebrew support; select another provider for Hebrew "
                              "or mixed speech."));
    bool too_long =
        std::any_of(hints.begin(), hints.end(), [](const std::string& h) { return utf8_chars(h) > kMaxXaiHintChars; });
    if (hints.size() > kMaxXaiHints || too_long)
      return std::unexpected(ApiError::permanent(
          ErrorCode::invalid_request, "xAI vocabulary supports at most 100 keyterms of 50 characters each."));
  } else if (hints.size() > kMaxHints) {
    return std::unexpected(hints_error());
  }
  std::size_t total = 0;
  for (const auto& h : hints) total += h.size();
  if (total > kMaxHintTotal || has_invalid_hint(hints)) return std::unexpected(hints_error());
  return cloud_audio_format(provider_, metadata.mime_type);
}

ApiResult<PreparedCloudRequest> CloudProvider::build_request(const PreparedAudio& audio,
                                                             const TranscriptionOptions& options,
                                                             const Credential& credential, std::stop_token stop) const {
  const auto format = TRY(check_cloud_request(audio.metadata, options));
  const auto& id = audio.metadata.id;
  options_.latency->mark(id, "preparation_started");
  PreparedCloudRequest out;
  out.body = TRY(prepare_upload_body(audio, format, request_size_limit(provider_), options_.remove_silence,
                                     *options_.latency, stop));
  UploadBody& body = out.body;
  if (provider_ == ProviderId::grok && body.format.container == "webm")
    return std::unexpected(unsupported_mime_error());
  options_.latency->set_detail(id, "cloud_upload_bytes", body.total_length);
  options_.latency->mark(id, "preparation_finished");
  options_.latency->mark(id, "cloud_request_started");
  options_.latency->mark(id, "final_inference_start");

  const auto& model = options.selection.model;
  const auto& hints = options.vocabulary.hints;
  const auto codes = language_codes(options.input_language);
  if (provider_ == ProviderId::gemini) {
    auto parts = TRY(inline_request_parts(options, body.format.mime_type));
    auto length = TRY(inline_body_length(body.total_length, parts.prefix.size(), parts.suffix.size()));
    if (length > kGeminiInlineLimit) return out;  // through the files service
    auto audio_body = TRY(saved_audio_body(body, std::pair{std::move(parts.prefix), std::move(parts.suffix)}));
    HttpRequest r =
        post(base_address_ + "/models/" + model + ":generateContent", auth_header_name(provider_), credential);
    r.headers.push_back({"content-type", "application/json"});
    r.stream = std::move(audio_body.source);
    r.stream_length = length;
    out.http = std::move(r);
    return out;
  }

  auto audio_body = TRY(saved_audio_body(body, std::nullopt));
  if (!valid_media_type(body.format.mime_type)) return std::unexpected(unsupported_mime_error());
  const std::string filename = "recording." + std::string(body.format.container);
  MultipartForm form;
  std::string url;
  if (provider_ == ProviderId::openai) {
    form.file("file", filename, body.format.mime_type, std::move(audio_body));
    form.text("model", model);
    form.text("response_format", "json");
    if (model == "gpt-transcribe") {
      for (auto code : codes) form.text("languages[]", code);
      for (const auto& h : hints) form.text("keywords[]", h);
    } else if (options.input_language != InputLanguage::mixed) {
      form.text("language", codes.front());
    }
    if (model != "whisper-1") {
      form.text("prompt", transcription_instruction(options));
    } else if (!hints.empty()) {
      std::string joined;
      for (const auto& h : hints) joined += (joined.empty() ? "" : ", ") + h;
      form.text("prompt", joined);
    }
    url = base_address_ + "/audio/transcriptions";
  } else {
    form.text("model", model);
    form.text("language", codes.front());
    form.text("format", "true");
    for (const auto& h : hints) form.text("keyterm", h);
    form.file("file", filename, body.format.mime_type, std::move(audio_body));
    url = base_address_ + "/stt";
  }
  HttpRequest r = post(std::move(url), auth_header_name(provider_), credential);
  r.headers.push_back({"content-type", form.content_type()});
  auto sized = std::move(form).finish();
  r.stream = std::move(sized.source);
  r.stream_length = sized.length;
  out.http = std::move(r);
  return out;
}

ApiResult<json::Value> CloudProvider::gemini_file(UploadBody& body, const Credential& credential,
                                                  const CallLimits& limits) {
  auto lock = upload_lock(body.checkpoint_path);
  if (!lock->acquire(limits)) return std::unexpected(interrupted(limits));
  struct Release {
    UploadLock& lock;
    ~Release() { lock.release(); }
  } release{*lock};

  const Clock& clock = *options_.clock;
  const Digest identity = TRY(prepare_upload_digests(body, credential.value(), limits.stop));
  if (limits.expired()) return std::unexpected(timeout_error());
  const Digest content = *body.content_digest;
  // Remembered under the credential as well as the content: another key is another project,
  // whose files this key cannot read.
  const Digest& memory_key = identity;

  auto get_file = [&](const std::string& url) -> ApiResult<HttpResponse> {
    HttpRequest r;
    r.url = url;
    r.headers.push_back({"x-goog-api-key", credential.value()});
    return exchange(*client_, r, limits);
  };

  std::optional<json::Value> file;
  std::optional<UploadedFileMemory::Time> remembered_at;
  if (auto entry = uploaded_files_.find(memory_key);
      entry && clock.monotonic() - entry->stored_at < UploadedFileMemory::kMaxAge) {
    auto name = TRY(required_text(entry->file, "name"));
    auto url = TRY(gemini_file_url(base_address_, name));
    auto reply = TRY(get_file(url));
    if (reply.status == 404) {
      uploaded_files_.remove(memory_key);
    } else {
      file = TRY(read_speech_reply(reply, clock));
      remembered_at = entry->stored_at;
    }
  }
  if (!file) {
    GeminiUpload ctx{*client_, base_address_, credential, clock, limits};
    file = TRY(upload_gemini_file(identity, ctx, body));
  }

  auto name = TRY(required_text(*file, "name"));
  auto url = TRY(gemini_file_url(base_address_, name));
  if (!is_text(*file, "uri", url)) return std::unexpected(malformed_reply_error());
  const auto stored_at = remembered_at.value_or(clock.monotonic());
  if (is_text(*file, "state", "ACTIVE") || is_text(*file, "state", "PROCESSING"))
    uploaded_files_.remember(memory_key, stored_at, *file, clock.monotonic());
  const PollWait& wait = options_.wait ? options_.wait : PollWait(&real_wait);
  while (is_text(*file, "state", "PROCESSING")) {
    if (!wait(kFilePoll, limits)) return std::unexpected(interrupted(limits));
    auto reply = TRY(get_file(url));
    file = TRY(read_speech_reply(reply, clock));
  }
  if (is_text(*file, "state", "ACTIVE") && is_text(*file, "name", name) && is_text(*file, "uri", url)) {
    if (!hash_matches(*file, content)) return std::unexpected(malformed_reply_error());
    uploaded_files_.remember(memory_key, stored_at, *file, clock.monotonic());
    return std::move(*file);
  }
  uploaded_files_.remove(memory_key);
  return std::unexpected(ApiError::transient(ErrorCode::provider_failed, "Provider could not prepare saved audio."));
}

ApiResult<Transcript> CloudProvider::transcribe_saved_audio(const PreparedAudio& audio,
                                                            const TranscriptionOptions& options,
                                                            const CallLimits& limits, std::optional<Digest>& used_key) {
  auto credential = provider_auth_header(provider_, current_key());
  if (!credential)
    return std::unexpected(
        ApiError::permanent(ErrorCode::provider_unavailable, "Configure a valid server-side provider API key."));
  used_key = credential->key_digest();
  if (!client_)
    return std::unexpected(
        ApiError::permanent(ErrorCode::provider_unavailable, "Cloud HTTP client could not initialize."));

  auto prepared = TRY(build_request(audio, options, *credential, limits.stop));
  if (limits.cancelled() || limits.expired()) return std::unexpected(interrupted(limits));
  HttpResponse reply;
  if (prepared.http) {
    reply = TRY(exchange(*client_, *prepared.http, limits));
  } else {
    auto file = TRY(gemini_file(prepared.body, *credential, limits));
    json::Value part = {{"fileData", {{"fileUri", file["uri"]}, {"mimeType", prepared.body.format.mime_type}}}};
    auto doc = sorted_json_text(gemini_request(options, std::move(part)));
    if (!doc) return std::unexpected(malformed_reply_error());
    HttpRequest r = post(base_address_ + "/models/" + options.selection.model + ":generateContent",
                         auth_header_name(provider_), *credential);
    r.headers.push_back({"content-type", "application/json"});
    r.body = std::move(*doc);
    reply = TRY(exchange(*client_, r, limits));
  }
  auto value = TRY(read_speech_reply(reply, *options_.clock));
  const auto& id = audio.metadata.id;
  options_.latency->mark(id, "cloud_request_finished");
  options_.latency->mark(id, "final_inference_done");
  std::string text =
      provider_ == ProviderId::gemini ? TRY(read_gemini_transcript(value)) : TRY(required_text(value, "text"));
  return Transcript{std::move(text), options.selection, ExecutionLocation::cloud, options.input_language,
                    OutputLanguage::preserve()};
}

}  // namespace quorin::api::cloud
