#pragma once
// The Google identity side of the account: the build's client configuration with the endpoints
// it talks to, one identity request and the classification of its failures, and the checks of
// the tokens that come back.
//
// The tokens are accepted without a signature check. That holds only because every token comes
// straight from the configured identity endpoints over TLS (plain HTTP is allowed for loopback
// test endpoints only) with redirects off, so nobody but that endpoint could have written it.
// A token read from a file, a peer or the loopback page is never decoded.
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lib/config.h"
#include "lib/http_client.h"
#include "lib/json.h"
#include "lib/result.h"
#include "shell/account/account_state.h"

namespace quorin::desktop {

// Where the account's outside services are; each an origin without a trailing "/".
struct AccountEndpoints {
  std::string authorization;                   // the OAuth authorization page's host
  std::string token;                           // the OAuth token endpoint's host
  std::string identity_toolkit;                // sign-in with a provider's token
  std::string secure_token;                    // the refresh of the ID token
  std::optional<std::string> account_service;  // the maker's account service; none when unusable
  std::string document_store;                  // the document store's REST root of version 1
};

struct StaticClientConfig {
  std::string project_id;
  std::string api_key;
  std::string client_id;
  std::optional<std::string> client_secret;
};

struct AccountConfig {
  std::optional<StaticClientConfig> client;  // none: the build is not configured
  AccountEndpoints endpoints;
};

// The build's values, with the configuration's overrides (tests point them at loopback fakes).
// Placeholders, or an identity endpoint that is neither https nor http on a loopback host, leave
// the client configuration absent.
AccountConfig account_configuration(const api::ServiceConfig::Account& overrides);
// The placeholder rule on its own.
bool client_values_configured(const StaticClientConfig& c);
// https, or http on a loopback host; no user, query or fragment. The origin without trailing "/".
std::optional<std::string> checked_service_base(std::string_view address);

inline constexpr std::string_view kGoogleProvider = "google.com";

// An identity request's body: form pairs in order, or a JSON text.
struct FormBody {
  std::vector<std::pair<std::string, std::string>> pairs;
};
struct JsonBody {
  std::string text;
};

// application/x-www-form-urlencoded, space as "+".
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

class IdentityClient {
 public:
  static Result<std::shared_ptr<IdentityClient>, std::string> create();
  // POST; the reply's JSON object, or the failure's code.
  Result<json::Value, SignInError> post(const std::string& url, const std::variant<FormBody, JsonBody>& body,
                                        std::stop_token stop) const;

 private:
  explicit IdentityClient(std::shared_ptr<api::HttpClient> http) : http_(std::move(http)) {}
  std::shared_ptr<api::HttpClient> http_;
};

SignInError classify_error_reply(unsigned status, const json::Value& reply);
// A string of 1 to `max` bytes without control characters; else none.
std::optional<std::string> bounded_clean_string(const json::Value& v, std::size_t max);
// The claims of a token, unverified; invalid_response for anything but three base64url parts
// whose second is a JSON object.
Result<json::Value, SignInError> decode_jwt_claims(std::string_view token);
bool claims_unexpired(const json::Value& claims, std::uint64_t now);
std::uint64_t now_secs();

struct VerifiedTokens {
  std::string uid;
  std::string id_token;
  std::string refresh_token;
  std::uint64_t expires_at{0};
  std::uint64_t auth_time{0};
};

Result<VerifiedTokens, SignInError> verify_session_tokens(const StaticClientConfig& config, const json::Value& id_token,
                                                          const json::Value& refresh_token, const json::Value& user_id,
                                                          const std::optional<std::string>& expected_uid,
                                                          std::uint64_t now);
// A Google ID token of the token endpoint: audience, issuer, subject, expiry and nonce.
Result<void, SignInError> check_google_id_token(std::string_view token, std::string_view client_id,
                                                std::string_view nonce, std::uint64_t now);

}  // namespace quorin::desktop
