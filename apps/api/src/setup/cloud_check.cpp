#include "setup/cloud_check.h"

#include "lib/http_client.h"
#include "lib/json.h"
#include "providers/cloud/reply.h"
#include "providers/keys.h"

namespace quorin::api {

std::optional<ProviderId> cloud_check_provider(std::string_view text) {
  for (auto p : {ProviderId::openai, ProviderId::gemini, ProviderId::grok, ProviderId::openrouter})
    if (text == provider_id_name(p)) return p;
  return std::nullopt;
}

CheckOutcome send_key_check(ProviderId provider, std::string_view key, const ProviderBaseAddresses& bases,
                            const KeyCheckLimits& limits) {
  for (unsigned char c : key)
    if (c < 0x20 || c > 0x7E) return CheckOutcome::rejected;
  HttpRequest request;
  switch (provider) {
    case ProviderId::openai:
      request.url = bases.openai + "/models";
      break;
    case ProviderId::gemini:
      request.url = bases.gemini + "/models";
      break;
    case ProviderId::grok:
      request.url = bases.grok + "/models";
      break;
    case ProviderId::openrouter:
      request.url = bases.openrouter + "/key";
      break;
    default:
      return CheckOutcome::unreachable;
  }
  // An address refused at start-up is empty: nothing is sent with the key.
  if (request.url.starts_with('/')) return CheckOutcome::unreachable;
  if (provider == ProviderId::gemini)
    request.headers.push_back({"x-goog-api-key", std::string(key)});
  else
    request.headers.push_back({"authorization", "Bearer " + std::string(key)});
  auto client = HttpClient::create({.connect_timeout = limits.connect, .request_timeout = limits.total});
  if (!client) return CheckOutcome::unreachable;
  bool gemini = provider == ProviderId::gemini;
  auto limit = [gemini](unsigned status) { return gemini && status == 400 ? cloud::kMaxErrorBody : std::uint64_t{0}; };
  auto reply = (*client)->send(request, limit, {});
  if (!reply) return CheckOutcome::unreachable;
  if (reply->status >= 200 && reply->status <= 299) return CheckOutcome::accepted;
  if (reply->status == 401 || reply->status == 403) return CheckOutcome::rejected;
  if (gemini && cloud::is_gemini_key_refusal(*reply)) return CheckOutcome::rejected;
  return CheckOutcome::unreachable;
}

ApiResult<void> check_cloud_key(SettingsContext& context, ProviderId provider) {
  auto found = provider_key_env_names(context.service().keys, provider);
  if (!found)
    return std::unexpected(ApiError::permanent(ErrorCode::provider_unavailable,
                                               "No provider key is stored, so there is nothing to check."));
  auto outcome = send_key_check(provider, found->key, context.base_addresses(), context.key_check_limits());
  context.record_check(provider_id_name(provider),
                       CloudCheck{key_fingerprint(found->key), context.clock().now_ms(), outcome});
  return {};
}

}  // namespace quorin::api
