#include "lib/api_error.h"

#include <array>
#include <limits>

#include <fmt/format.h>

#include "lib/json.h"
#include "lib/media_type.h"

namespace quorin::api {

namespace {

constexpr std::array<std::string_view, kErrorCodeCount> kNames = {
    "not_implemented",        "provider_unavailable", "invalid_request",           "recording_not_found",
    "audio_not_saved",        "idempotency_conflict", "authentication_failed",     "rate_limited",
    "provider_timeout",       "provider_failed",      "invalid_provider_response", "storage_failed",
    "unsupported_capability", "interrupted",
};

constexpr std::array<std::uint16_t, kErrorCodeCount> kStatus = {
    501, 503, 400, 404, 409, 409, 503, 429, 503, 503, 503, 503, 422, 400,
};

void write_error(json::Writer& w, const ApiError& e) {
  w.begin_object();
  w.member("code", error_code_name(e.code));
  w.member("message", e.message);
  w.member("retryable", e.retryable);
  w.optional_member("retry_after_ms", e.retry_after_ms);
  w.end_object();
}

}  // namespace

std::string_view error_code_name(ErrorCode code) { return kNames[static_cast<std::size_t>(code)]; }

std::optional<ErrorCode> error_code_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return static_cast<ErrorCode>(i);
  return std::nullopt;
}

unsigned error_code_status(ErrorCode code) { return kStatus[static_cast<std::size_t>(code)]; }

ApiError ApiError::transient(ErrorCode code, std::string message) {
  return ApiError{code, std::move(message), true, std::nullopt};
}

ApiError ApiError::permanent(ErrorCode code, std::string message) {
  return ApiError{code, std::move(message), false, std::nullopt};
}

std::uint64_t retry_after_seconds(const std::optional<std::uint64_t>& retry_after_ms) {
  if (!retry_after_ms) return 30;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t ms = *retry_after_ms;
  std::uint64_t sum = ms > kMax - 999 ? kMax : ms + 999;
  return sum / 1000;
}

Response ApiError::into_response() const {
  Response r(error_code_status(code), error_envelope_json(*this));
  r.set_header(http::field::content_type, "application/json");
  if (retryable) r.set_header(http::field::retry_after, std::to_string(retry_after_seconds(retry_after_ms)));
  return r;
}

std::string ApiError::debug_string() const {
  return fmt::format("ApiError {{ code: {}, message: \"{}\", retryable: {}, retry_after_ms: {} }}",
                     error_code_name(code), message, retryable,
                     retry_after_ms ? fmt::format("Some({})", *retry_after_ms) : "None");
}

nlohmann::json to_json_value(const ApiError& e) {
  nlohmann::json v = nlohmann::json::object();
  v["code"] = std::string(error_code_name(e.code));
  v["message"] = e.message;
  v["retryable"] = e.retryable;
  if (e.retry_after_ms) v["retry_after_ms"] = *e.retry_after_ms;
  return v;
}

std::string error_json(const ApiError& e) {
  json::Writer w;
  write_error(w, e);
  return w.take();
}

Result<ErrorCode, std::string> read_error_code(const nlohmann::json& value) {
  auto name = json::enum_name(value);
  if (name) {
    if (auto code = error_code_from_name(*name)) return *code;
  }
  std::string expected;
  for (auto n : kNames) expected += fmt::format("{}`{}`", expected.empty() ? "" : ", ", n);
  return std::unexpected(
      fmt::format("unknown variant `{}`, expected one of {}", name ? std::string(*name) : value.dump(), expected));
}

Result<ApiError, std::string> read_api_error(const nlohmann::json& value) {
  json::ObjectReader r(value, "ApiError", {"code", "message", "retryable", "retry_after_ms"}, true, 3);
  ApiError e;
  const auto& code = r.any("code");
  if (r.ok()) {
    auto c = read_error_code(code);
    if (!c)
      r.fail(c.error());
    else
      e.code = *c;
  }
  e.message = r.string("message");
  e.retryable = r.boolean("retryable");
  e.retry_after_ms = r.optional_u64("retry_after_ms");
  TRY(r.finish());
  return e;
}

std::string envelope_json(std::string_view data_json) {
  std::string out;
  out.reserve(data_json.size() + 26);
  out += R"({"api_version":"1","data":)";
  out += data_json;
  out += '}';
  return out;
}

std::string error_envelope_json(const ApiError& error) {
  json::Writer w;
  w.begin_object().member("api_version", "1").key("error");
  write_error(w, error);
  w.end_object();
  return w.take();
}

Result<nlohmann::json, std::string> read_envelope(const nlohmann::json& value) {
  json::ObjectReader r(value, "the envelope", {"api_version", "data"});
  const auto& version = r.any("api_version");
  const auto& data = r.any("data");
  TRY(r.finish());
  auto name = json::enum_name(version);
  if (!name || *name != "1") return std::unexpected(std::string(R"("api_version" of the envelope must be "1")"));
  return data;
}

std::optional<nlohmann::json> read_json_envelope(Request& req, std::uint64_t max_bytes) {
  if (!is_json_media_type(req.header(boost::beast::http::field::content_type))) return std::nullopt;
  auto body = read_body(req, max_bytes);
  if (!body) return std::nullopt;
  auto value = json::parse_strict(*body);
  if (!value) return std::nullopt;
  auto data = read_envelope(*value);
  if (!data) return std::nullopt;
  return std::move(*data);
}

Response envelope_response(std::string_view data_json, unsigned status) {
  return json_response(envelope_json(data_json), status);
}

Response json_response(std::string body, unsigned status) {
  Response r(status, std::move(body));
  r.set_header(http::field::content_type, "application/json");
  return r;
}

}  // namespace quorin::api
