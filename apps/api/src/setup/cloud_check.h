#pragma once
// Cloud key checks: one small authenticated GET to a provider, classified as accepted, rejected
// or unreachable and kept in memory for the key it was made with.
#include <optional>
#include <string>
#include <string_view>

#include "setup/settings.h"
#include "speech/provider_id.h"

namespace quorin::api {

// "openai", "gemini", "grok" or "openrouter", exactly.
std::optional<ProviderId> cloud_check_provider(std::string_view text);

// Sends the check with the key and classifies the answer; never fails.
CheckOutcome send_key_check(ProviderId provider, std::string_view key, const ProviderBaseAddresses& bases,
                            const KeyCheckLimits& limits);

// Resolves the provider's key as transcription would, checks it and records the outcome.
ApiResult<void> check_cloud_key(SettingsContext& context, ProviderId provider);

}  // namespace quorin::api
