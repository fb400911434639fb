#pragma once
// Reading the replies of cloud speech services: status mapping, Retry-After, quota markers, size
// limits, the Gemini generateContent reply and the Gemini file name rule.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/api_error.h"
#include "lib/clock.h"
#include "lib/http_client.h"
#include "lib/json.h"

namespace quorin::api::cloud {

inline constexpr std::uint64_t kMaxSuccessBody = 4'000'000;
inline constexpr std::uint64_t kMaxErrorBody = 16'384;

// What is read of each reply: the whole of a success, the start of a 429 (quota markers) or a
// 400 (Gemini's key refusal), nothing else.
std::uint64_t speech_body_limit(unsigned status);

// Gemini refuses an invalid key with 400 and the reason "API_KEY_INVALID", not with 401 or 403.
bool is_gemini_key_refusal(const HttpResponse& reply);

// The reply's JSON value, or the error its status (or body) stands for.
ApiResult<json::Value> read_speech_reply(const HttpResponse& reply, const Clock& clock = Clock::system());

// A delay in milliseconds from a Retry-After value (seconds or an HTTP date).
std::optional<std::uint64_t> parse_retry_after(std::string_view value, const Clock& clock = Clock::system());

// The text of a generateContent reply.
ApiResult<std::string> read_gemini_transcript(const json::Value& reply);

// "files/" and then one or more ASCII letters, digits, "-" or "_".
bool is_gemini_file_name(std::string_view name);
// The base address, "/" and the name.
ApiResult<std::string> gemini_file_url(std::string_view base_address, std::string_view name);

// Digits with one optional leading "+", within 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);

// "name", "uri" and "state" of a Gemini file resource, null where it lacks them.
json::Value file_summary(const json::Value& resource);

// A required text member, or the malformed-reply error.
ApiResult<std::string> required_text(const json::Value& object, std::string_view member);

}  // namespace quorin::api::cloud
