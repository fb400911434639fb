#include "providers/cloud/reply.h"

#include <locale.h>

#include <ctime>
#include <limits>

#include "lib/text.h"
#include "providers/cloud/errors.h"

namespace quorin::api::cloud {

namespace {

constexpr std::uint64_t kMaxSafeInteger = (std::uint64_t{1} << 53) - 1;

constexpr std::string_view kQuotaMarkers[] = {"insufficient_quota", "quota_exceeded", "billing_hard_limit_reached",
                                              "daily_limit_exceeded", "dailyLimitExceeded"};

// The three date forms of HTTP/1.1: IMF-fixdate, the obsolete RFC 850 form and asctime.
std::optional<std::int64_t> http_date_seconds(const std::string& text) {
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  if (!c_locale) return std::nullopt;
  for (const char* form : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    std::tm tm{};
    const char* end = strptime_l(text.c_str(), form, &tm, c_locale);
    if (end && *end == '\0') return static_cast<std::int64_t>(timegm(&tm));
  }
  return std::nullopt;
}

bool is_quota_marker(const json::Value* v) {
  if (!v || !v->is_string()) return false;
  const auto& s = v->get_ref<const std::string&>();
  for (auto m : kQuotaMarkers)
    if (s == m) return true;
  return false;
}

bool has_quota_marker(const json::Value& body) {
  for (const char* pointer : {"/error/code", "/error/type", "/error/errors/0/reason"}) {
    json::Value::json_pointer p(pointer);
    if (body.contains(p) && is_quota_marker(&body.at(p))) return true;
  }
  return false;
}

bool visible_or_tab(std::string_view s) {
  for (char c : s)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
  return true;
}

ApiError status_error(unsigned status) {
  switch (status) {
    case 400:
    case 413:
    case 415:
    case 422:
      return ApiError::permanent(ErrorCode::invalid_request, "Provider rejected the audio or transcription settings.");
    case 401:
    case 403:
      return ApiError::permanent(ErrorCode::authentication_failed,
                                 "Provider rejected the server credential or its permissions.");
    case 404:
      return unsupported_model_error();
    case 408:
    case 504:
      return timeout_error();
    case 429:
      return ApiError::transient(ErrorCode::rate_limited, "Provider rate limit reached. Retry later.");
    default:
      return status >= 500 && status <= 599
                 ? ApiError::transient(ErrorCode::provider_failed, "Cloud provider request failed.")
                 : ApiError::permanent(ErrorCode::provider_failed, "Cloud provider request failed.");
  }
}

ApiError key_refusal_error() { return status_error(401); }

ApiError refusal_error() {
  return ApiError::permanent(ErrorCode::provider_failed, "Provider declined to transcribe this audio.");
}

}  // namespace

std::uint64_t speech_body_limit(unsigned status) {
  if (status >= 200 && status <= 299) return kMaxSuccessBody;
  if (status == 429 || status == 400) return kMaxErrorBody;
  return 0;
}

bool is_gemini_key_refusal(const HttpResponse& reply) {
  if (reply.status != 400 || reply.body_over_limit || reply.body_failure) return false;
  auto doc = json::parse_strict(reply.body);
  if (!doc || !doc->is_object()) return false;
  auto error = doc->find("error");
  if (error == doc->end() || !error->is_object()) return false;
  auto details = error->find("details");
  if (details == error->end() || !details->is_array()) return false;
  for (const auto& detail : *details)
    if (detail.is_object() && detail.value("reason", json::Value()) == "API_KEY_INVALID") return true;
  return false;
}

std::optional<std::uint64_t> parse_retry_after(std::string_view value, const Clock& clock) {
  std::string_view t = trim_ascii_space(value);
  const std::uint64_t now = clock.now_ms();
  const std::uint64_t cap = now > kMaxSafeInteger ? 0 : kMaxSafeInteger - now;
  std::optional<std::uint64_t> delay;
  if (auto seconds = parse_unsigned(t)) {
    delay = *seconds > std::numeric_limits<std::uint64_t>::max() / 1000 ? std::numeric_limits<std::uint64_t>::max()
                                                                        : *seconds * 1000;
  } else if (auto at = http_date_seconds(std::string(t))) {
    if (*at <= 0) {
      delay = 0;
    } else {
      auto at_ms = static_cast<std::uint64_t>(*at) * 1000;
      delay = at_ms > now ? at_ms - now : 0;
    }
  }
  if (delay && *delay > cap) delay = cap;
  return delay;
}

ApiResult<json::Value> read_speech_reply(const HttpResponse& reply, const Clock& clock) {
  if (reply.status < 200 || reply.status > 299) {
    std::optional<std::uint64_t> delay;
    if (auto h = reply.header("retry-after"); h && visible_or_tab(*h)) delay = parse_retry_after(*h, clock);
    ApiError error = is_gemini_key_refusal(reply) ? key_refusal_error() : status_error(reply.status);
    if (reply.status == 429 && !reply.body_over_limit) {
      // What could be read is examined even when reading failed part-way.
      auto body = json::parse_strict(reply.body);
      if (body && has_quota_marker(*body)) {
        error.retryable = false;
        error.message =
            "Provider quota is exhausted. Check its billing or daily allowance before retrying saved audio.";
      }
    }
    if (error.retryable) error.retry_after_ms = delay;
    return std::unexpected(std::move(error));
  }
  if (reply.body_over_limit) return std::unexpected(malformed_reply_error());
  if (reply.body_failure) return std::unexpected(request_failure_error(*reply.body_failure));
  auto value = json::parse_strict(reply.body);
  if (!value) return std::unexpected(malformed_reply_error());
  return std::move(*value);
}

ApiResult<std::string> read_gemini_transcript(const json::Value& reply) {
  if (!reply.is_object()) return std::unexpected(malformed_reply_error());
  if (auto pf = reply.find("promptFeedback"); pf != reply.end() && pf->is_object() && pf->contains("blockReason"))
    return std::unexpected(refusal_error());
  auto candidates = reply.find("candidates");
  if (candidates == reply.end() || !candidates->is_array() || candidates->size() != 1)
    return std::unexpected(malformed_reply_error());
  const auto& candidate = (*candidates)[0];
  if (!candidate.is_object()) return std::unexpected(malformed_reply_error());
  auto reason_it = candidate.find("finishReason");
  if (reason_it == candidate.end() || !reason_it->is_string()) return std::unexpected(malformed_reply_error());
  const auto& reason = reason_it->get_ref<const std::string&>();
  if (reason == "STOP") {
    json::Value::json_pointer p("/content/parts");
    if (!candidate.contains(p) || !candidate.at(p).is_array()) return std::unexpected(malformed_reply_error());
    std::string text;
    bool any = false;
    for (const auto& part : candidate.at(p)) {
      if (!part.is_object()) return std::unexpected(malformed_reply_error());
      if (auto thought = part.find("thought"); thought != part.end() && thought->is_boolean() && thought->get<bool>())
        continue;
      auto piece = TRY(required_text(part, "text"));
      text += piece;
      any = true;
    }
    if (!any) return std::unexpected(malformed_reply_error());
    return text;
  }
  for (std::string_view refused : {"SAFETY", "SPII", "BLOCKLIST", "PROHIBITED_CONTENT", "RECITATION"})
    if (reason == refused) return std::unexpected(refusal_error());
  if (reason == "MAX_TOKENS")
    return std::unexpected(ApiError::permanent(
        ErrorCode::unsupported_capability, "Provider truncated the transcript. Use a shorter decodable audio file."));
  return std::unexpected(malformed_reply_error());
}

std::optional<std::uint64_t> parse_unsigned(std::string_view t) {
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned d = static_cast<unsigned>(c - '0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

json::Value file_summary(const json::Value& resource) {
  json::Value file = json::Value::object();
  for (const char* member : {"name", "uri", "state"}) {
    auto it = resource.is_object() ? resource.find(member) : resource.end();
    file[member] = resource.is_object() && it != resource.end() ? *it : json::Value(nullptr);
  }
  return file;
}

bool is_gemini_file_name(std::string_view name) {
  if (!name.starts_with("files/") || name.size() == 6) return false;
  for (char c : name.substr(6)) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

ApiResult<std::string> gemini_file_url(std::string_view base_address, std::string_view name) {
  if (!is_gemini_file_name(name)) return std::unexpected(malformed_reply_error());
  return std::string(base_address) + "/" + std::string(name);
}

ApiResult<std::string> required_text(const json::Value& object, std::string_view member) {
  if (!object.is_object()) return std::unexpected(malformed_reply_error());
  auto it = object.find(member);
  if (it == object.end() || !it->is_string()) return std::unexpected(malformed_reply_error());
  return it->get<std::string>();
}

}  // namespace quorin::api::cloud
