#pragma once
// One text-processing request to the model a selection names: the cheap refusals first (cool-down,
// size, capacity, model, key, client), then the provider's request and the reading of its reply.
// Every failure says that the original text survives; a throttled model goes into cool-down.
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "writing/engine/text_engine.h"

namespace quorin::api {

inline constexpr std::uint64_t kMaxTextRequestBytes = 524'288;
inline constexpr std::uint64_t kMaxTextReplyBytes = 1'000'000;
inline constexpr std::uint64_t kMaxOutputTokens = 16'000;

ApiResult<std::string> run_text_model(TextClient& client, const ModelSelection& selection,
                                      std::string_view instructions, std::string_view input, bool fast,
                                      std::stop_token stop = {}, TextUsage* usage = nullptr);

// One device slot and one server slot, never waited for.
struct TextCapacity {
  TrySemaphore::Permit device;
  TrySemaphore::Permit server;
};
ApiResult<TextCapacity> take_text_capacity(const ScopedWorkSlots& slots);

Reasoning text_reasoning(const ModelSelection& selection, bool fast, const std::optional<CustomModel>& custom);

// The provider's request, ready to send (the credential header included).
HttpRequest build_text_request(const TextBases& bases, const ModelSelection& selection,
                               const std::optional<CustomModel>& custom, Reasoning reasoning,
                               std::string_view instructions, std::string_view input, const std::string& credential);

ApiResult<std::string> read_provider_reply(ProviderId provider, const json::Value& reply);
std::string_view strip_json_fence(std::string_view text);
// Writes response_complete_ms, the token counts and served_by into `usage`.
void read_token_usage(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now,
                      const json::Value& reply, TextUsage& usage);
// Whole seconds from a "retry-after" value: decimal seconds or an HTTP date (0 when past).
std::optional<std::uint64_t> parse_retry_after(std::optional<std::string_view> value,
                                               const Clock& clock = Clock::system());

}  // namespace quorin::api
