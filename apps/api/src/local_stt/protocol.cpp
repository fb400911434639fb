#include "local_stt/protocol.h"

#include <cmath>

#include <quorin/audio/wav.h>
#include <quorin/platform/file_io.h>

#include "desktop_settings/catalog.h"
#include "latency/registry.h"
#include "lib/store.h"
#include "local_stt/client.h"

namespace quorin::api {

namespace {

constexpr std::uint64_t kOutputBodyLimit = 1'048'576;
constexpr double kSpeechEnergyPerSample = 262'144.0;

// An array of up to `n` values read as the object with these keys in order.
Result<json::Value, std::string> positional(const json::Value& v, std::initializer_list<std::string_view> keys,
                                            std::size_t min) {
  if (!v.is_array()) return v;
  if (v.size() < min || v.size() > keys.size()) return std::unexpected(std::string("wrong number of values"));
  json::Value object = json::Value::object();
  std::size_t i = 0;
  for (auto k : keys) {
    if (i == v.size()) break;
    object[std::string(k)] = v[i++];
  }
  return object;
}

// Whether 16 kHz mono audio holds any speech (the first frame with speech ends the check).
bool holds_speech(const std::string& wav, const VadFactory& vad) {
  auto parsed = audio::parse_wav(bytes_of(wav));
  if (!parsed || parsed->sample_rate != 16'000 || parsed->channels != 1 || parsed->data.size() % 2 != 0) return true;
  ByteView data = parsed->data;
  if (all_zero(data)) return false;
  auto detector = vad();
  for (std::uint64_t at = 0; at < data.size(); at += kPcmFrameBytes) {
    auto piece = data.subspan(at, std::min<std::uint64_t>(kPcmFrameBytes, data.size() - at));
    double n = static_cast<double>(piece.size() / 2);
    if (frame_energy(piece) >= n * kSpeechEnergyPerSample) return true;
    float p = detector->probability(frame_samples(data.first(at + piece.size()), at));
    if (!std::isfinite(p) || p >= 0.5F) return true;
  }
  return false;
}

std::string_view input_language_code(InputLanguage l) {
  switch (l) {
    case InputLanguage::en:
      return "en";
    case InputLanguage::he:
      return "he";
    case InputLanguage::mixed:
      return "auto";
  }
  return "auto";
}

// The audio context and the timestamps flag by the WAV's whole length.
std::pair<unsigned, bool> audio_context(std::uint64_t n, std::string_view model) {
  if (model == kHebrewModel) return {n <= 480'080 ? 768u : 0u, true};
  if (n > 480'080) return {0u, false};
  if (n >= 48'000 && n <= 304'080) return {512u, true};
  return {768u, true};
}

class Form {
 public:
  Form() : boundary_("quorin-" + Uuid::generate_v4().str()) {}
  void text(std::string_view name, std::string_view value) {
    head(name);
    body_ += "\r\n\r\n";
    body_.append(value);
    body_ += "\r\n";
  }
  void file(std::string_view name, std::string_view bytes) {
    head(name);
    body_ += "; filename=\"recording.wav\"\r\nContent-Type: audio/wav\r\n";
    body_ += "\r\n";
    body_.append(bytes);
    body_ += "\r\n";
  }
  std::string finish() { return body_ + "--" + boundary_ + "--\r\n"; }
  std::string content_type() const { return "multipart/form-data; boundary=" + boundary_; }

 private:
  void head(std::string_view name) {
    body_ += "--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"";
    body_.append(name);
    body_ += "\"";
  }
  std::string boundary_;
  std::string body_;
};

void authorize(HttpRequest& request, const LocalConfig& endpoint) {
  if (endpoint.auth) request.headers.push_back({"Authorization", "Bearer " + endpoint.auth->capability});
}

bool instance_matches(const HttpResponse& reply, const LocalConfig& endpoint) {
  if (!endpoint.auth) return true;
  auto header = reply.header("x-quorin-instance");
  return header && *header == endpoint.auth->instance_id;
}

}  // namespace

Result<EngineHealth, std::string> read_engine_health(std::string_view body, bool allow_array) {
  auto v = TRY(json::parse_strict(body));
  if (allow_array) v = TRY(positional(v, {"status", "quorin_protocol", "warm"}, 1));
  if (!v.is_object() || !v.contains("status") || !v["status"].is_string())
    return std::unexpected(std::string("health reply without a status"));
  EngineHealth h;
  h.status = v["status"].get<std::string>();
  if (v.contains("quorin_protocol") && !v["quorin_protocol"].is_null()) {
    auto n = json::as_u64(v["quorin_protocol"]);
    if (!n || *n > UINT32_MAX) return std::unexpected(std::string("quorin_protocol is not a 32-bit count"));
    h.quorin_protocol = static_cast<std::uint32_t>(*n);
  }
  if (v.contains("warm") && !v["warm"].is_null()) {
    if (!v["warm"].is_boolean()) return std::unexpected(std::string("warm is not a boolean"));
    h.warm = v["warm"].get<bool>();
  }
  return h;
}

Result<std::string, std::string> read_engine_output(std::string_view body) {
  auto parsed = TRY(json::parse_strict(body));
  auto v = TRY(positional(parsed, {"text"}, 1));
  json::ObjectReader r(v, "output", {"text"});
  auto text = r.string("text");
  TRY(r.finish());
  return text;
}

Result<PreviewRequest, std::string> read_preview_request(std::string_view body) {
  auto parsed = TRY(json::parse_strict(body));
  auto v = TRY(positional(parsed, {"recording_id", "options"}, 2));
  json::ObjectReader r(v, "preview request", {"recording_id", "options"});
  const auto& id = r.any("recording_id");
  const auto& options = r.any("options");
  TRY(r.finish());
  PreviewRequest out;
  out.recording_id = TRY(read_uuid(id));
  out.options = TRY(TranscriptionOptions::from_json(options));
  return out;
}

bool is_usable_file(const std::filesystem::path& path) {
  UniqueFd fd(platform::open_file(path, platform::open_flags::read | platform::open_flags::no_follow));
  if (!fd) return false;
  auto st = platform::file_info(fd.get());
  if (!st || st->kind != platform::FileKind::file || st->size == 0) return false;
  char byte = 0;
  return platform::read_some(fd.get(), &byte, 1) == 1;
}

HealthOutcome LocalClient::check_worker_health(const LocalConfig& endpoint, std::stop_token stop) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  if (!is_usable_file(endpoint.model_path)) return HealthOutcome::model_unreadable;
  if (!is_usable_file(endpoint.ffmpeg)) return HealthOutcome::converter_unreadable;
  auto url = with_url_path(endpoint.url, "/health");
  if (!url) return HealthOutcome::unreachable;
  HttpRequest request;
  request.url = *url;
  request.deadline = deadline;
  authorize(request, endpoint);
  auto reply = http_->send(
      request, [](unsigned) { return kHealthBodyLimit; }, stop);
  if (!reply)
    return reply.error().kind == HttpFailure::Kind::timed_out ? HealthOutcome::timed_out : HealthOutcome::unreachable;
  if (!instance_matches(*reply, endpoint)) return HealthOutcome::invalid;
  if (reply->body_failure)
    return reply->body_failure->kind == HttpFailure::Kind::timed_out ? HealthOutcome::timed_out
                                                                     : HealthOutcome::invalid;
  if (reply->body_over_limit) return HealthOutcome::invalid;
  auto health = read_engine_health(reply->body);
  if (!health) return HealthOutcome::invalid;
  if (reply->status >= 200 && reply->status <= 299) {
    if (health->status != "ok") return HealthOutcome::invalid;
    std::lock_guard lock(preview_endpoint_m_);
    if (health->warm_on_protocol_1())
      preview_endpoint_ = endpoint.url;
    else
      preview_endpoint_.reset();
    return HealthOutcome::healthy;
  }
  if (reply->status == 503 && health->status == "loading model") return HealthOutcome::loading;
  return HealthOutcome::invalid;
}

// Empties the client's record of the preview in flight however the recognition ends.
class RunningPreviewScope {
 public:
  RunningPreviewScope(LocalClient& client, bool active) : client_(client), active_(active) {}
  ~RunningPreviewScope() {
    if (!active_) return;
    std::lock_guard lock(client_.running_m_);
    client_.running_preview_.reset();
  }
  void set(RunningPreview preview) {
    std::lock_guard lock(client_.running_m_);
    client_.running_preview_ = std::move(preview);
  }

 private:
  LocalClient& client_;
  bool active_;
};

ApiResult<std::string> LocalClient::recognize_wav(std::optional<PcmWindow> window, const std::string& wav,
                                                  const LocalConfig& endpoint, const TranscriptionOptions& options,
                                                  const Uuid& recording, bool preview, const Call& call) {
  if (!(window && window->first > 0) && !holds_speech(wav, vad_)) {
    latency_->mark(recording, "no_speech_skipped");
    return std::string();
  }
  latency_->mark(recording, preview ? LatencyName("preview_inference_start") : LatencyName("final_inference_start"));
  latency_->count(recording, preview ? "preview_inference_calls" : "final_inference_calls");
  RunningPreviewScope running(*this, preview);
  if (preview)
    running.set({window, recording, segment_cache_key(recording, endpoint, options, wav)});
  else
    latency_->set_detail(recording, "final_window_ms", wav.size() / 32);

  auto [audio_ctx, no_timestamps] = audio_context(wav.size(), endpoint.model);
  const auto& hints = options.vocabulary.hints;
  Form form;
  form.file("file", wav);
  form.text("language", input_language_code(options.input_language));
  form.text("response_format", "json");
  if (endpoint.model == kParakeetModel) {
    form.text("verbatim", "true");
    if (!hints.empty()) {
      json::Writer w;
      w.begin_array().begin_object().member("boost", 3).key("phrases").begin_array();
      for (const auto& h : hints) w.value(h);
      w.end_array().end_object().end_array();
      form.text("speech_contexts", w.str());
    }
  } else {
    form.text("translate", "false");
    form.text("temperature", "0.0");
    form.text("best_of", "2");
    form.text("beam_size", "-1");
    form.text("temperature_inc", "0.5");
    std::string prompt;
    for (const auto& h : hints) prompt += (prompt.empty() ? "" : ", ") + h;
    form.text("prompt", prompt);
    latency_->set_detail(recording, "audio_ctx", audio_ctx);
    latency_->set_flag(recording, "no_timestamps", no_timestamps);
    form.text("audio_ctx", std::to_string(audio_ctx));
    form.text("no_timestamps", no_timestamps ? "true" : "false");
    if (preview_endpoint() == endpoint.url) form.text("quorin_preview", preview ? "true" : "false");
  }

  HttpRequest request;
  request.method = "POST";
  request.url = endpoint.url;
  request.headers.push_back({"Content-Type", form.content_type()});
  authorize(request, endpoint);
  request.body = form.finish();
  request.deadline = call.deadline;
  auto reply = http_->send(
      request, [](unsigned) { return kOutputBodyLimit; }, call.stop);
  if (!reply) return std::unexpected(map_request_error(reply.error()));
  if (!instance_matches(*reply, endpoint)) return std::unexpected(local_identity_error());
  if (reply->status < 200 || reply->status > 299) return std::unexpected(local_inference_failed_error(reply->status));
  if (reply->body_failure) return std::unexpected(map_request_error(*reply->body_failure));
  if (reply->body_over_limit) return std::unexpected(local_malformed_output_error());
  auto output = read_engine_output(reply->body);
  if (!output) return std::unexpected(local_malformed_output_error());
  latency_->mark(recording, preview ? LatencyName("preview_inference_done") : LatencyName("final_inference_done"));
  std::string text;
  std::string_view rest = *output;
  for (;;) {
    auto nl = rest.find('\n');
    append_window_text(text, rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return text;
}

void LocalClient::finalize_preview(const LocalConfig& endpoint) {
  if (preview_endpoint() != endpoint.url) return;
  auto url = with_url_path(endpoint.url, "/quorin/finalize");
  if (!url) return;
  HttpRequest request;
  request.method = "POST";
  request.url = *url;
  authorize(request, endpoint);  // an empty body: Content-Length 0
  request.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  (void)http_->send(request, [](unsigned) { return std::uint64_t{0}; }, {});
}

}  // namespace quorin::api
