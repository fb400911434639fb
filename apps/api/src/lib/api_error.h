#pragma once
// The one error value of the service, its codes and HTTP statuses, and the reply envelopes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/http.h"
#include "lib/result.h"

namespace quorin::api {

enum class ErrorCode : std::uint8_t {
  not_implemented,
  provider_unavailable,
  invalid_request,
  recording_not_found,
  audio_not_saved,
  idempotency_conflict,
  authentication_failed,
  rate_limited,
  provider_timeout,
  provider_failed,
  invalid_provider_response,
  storage_failed,
  unsupported_capability,
  interrupted,
};

inline constexpr int kErrorCodeCount = 14;

std::string_view error_code_name(ErrorCode code);
std::optional<ErrorCode> error_code_from_name(std::string_view name);
unsigned error_code_status(ErrorCode code);

struct ApiError {
  ErrorCode code{ErrorCode::invalid_request};
  std::string message;
  bool retryable{false};
  std::optional<std::uint64_t> retry_after_ms;

  // Every error of the service is built here, so none lacks its code, message or retry flag.
  // A transient error may pass if the caller tries again; a permanent one will not.
  static ApiError transient(ErrorCode code, std::string message);
  static ApiError permanent(ErrorCode code, std::string message);

  // The complete error reply: status by code, ErrorEnvelope body, retry-after when retryable.
  Response into_response() const;

  // Diagnostic text naming the type and its four fields, for logs.
  std::string debug_string() const;

  bool operator==(const ApiError&) const = default;
};

// Seconds sent in retry-after: ceil(ms / 1000) with a saturating addition, 30 when absent.
std::uint64_t retry_after_seconds(const std::optional<std::uint64_t>& retry_after_ms);

template <class T>
using ApiResult = std::expected<T, ApiError>;

// JSON forms (value tree). Reading is strict; a failure is a text the caller words its own way.
nlohmann::json to_json_value(const ApiError& error);
std::string error_json(const ApiError& error);  // compact text, keys in declared order
Result<ErrorCode, std::string> read_error_code(const nlohmann::json& value);
Result<ApiError, std::string> read_api_error(const nlohmann::json& value);

// Envelope {"api_version":"1","data":...} around an already written payload.
std::string envelope_json(std::string_view data_json);
std::string error_envelope_json(const ApiError& error);
// Reads an envelope strictly and returns its data member.
Result<nlohmann::json, std::string> read_envelope(const nlohmann::json& value);
// The data of a version-one envelope sent as a JSON body of at most `max_bytes`; nothing when any
// step fails, the route answering with its own sentence.
std::optional<nlohmann::json> read_json_envelope(Request& req, std::uint64_t max_bytes);

// A 200 JSON reply of an Envelope around an already written payload.
Response envelope_response(std::string_view data_json, unsigned status = 200);
// A reply whose body is the given JSON text as it stands.
Response json_response(std::string body, unsigned status = 200);

}  // namespace quorin::api
