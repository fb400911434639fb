#include "shell/account/identity.h"

#include <array>
#include <chrono>

#include "lib/config.h"
#include "lib/crypto.h"

// The build sets these (apps/desktop/CMakeLists.txt); the placeholders read as not configured.
#ifndef QUORIN_GOOGLE_PROJECT_ID
#define QUORIN_GOOGLE_PROJECT_ID "varnex-quorin"
#endif
#ifndef QUORIN_GOOGLE_API_KEY
#define QUORIN_GOOGLE_API_KEY "REPLACE_WITH_WEB_API_KEY"
#endif
#ifndef QUORIN_GOOGLE_CLIENT_ID
#define QUORIN_GOOGLE_CLIENT_ID "REPLACE_WITH_CLIENT_ID.apps.googleusercontent.com"
#endif
#ifndef QUORIN_GOOGLE_CLIENT_SECRET
#define QUORIN_GOOGLE_CLIENT_SECRET "REPLACE_WITH_CLIENT_SECRET"
#endif
#ifndef QUORIN_ACCOUNT_SERVICE_URL
#define QUORIN_ACCOUNT_SERVICE_URL ""
#endif

namespace quorin::desktop {

namespace {

constexpr std::size_t kMaxReply = 65536;
constexpr std::size_t kMaxIdToken = 32768;
constexpr std::size_t kMaxRefreshToken = 4096;
constexpr std::size_t kMaxUid = 128;
constexpr std::string_view kSecureTokenIssuer = "https://securetoken.google.com/";
constexpr std::array<std::string_view, 2> kGoogleIssuers{"accounts.google.com", "https://accounts.google.com"};

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string pick(const std::optional<std::string>& override_value, const char* built) {
  return override_value ? *override_value : std::string(built);
}

int base64url_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Unpadded base64url with canonical trailing bits.
std::optional<std::string> base64url_decode(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int v = base64url_value(c);
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xff));
    }
  }
  if (count > 0 && (bits & ((1u << count) - 1)) != 0) return std::nullopt;
  return out;
}

bool string_equals(const json::Value& claims, std::string_view key, std::string_view expected) {
  auto it = claims.find(key);
  return it != claims.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

}  // namespace

bool client_values_configured(const StaticClientConfig& c) {
  const auto& id = c.client_id;
  if (id.size() < 45) return false;
  for (std::size_t i = 0; i < 45; ++i)
    if (i != 12 && !alnum(id[i])) return false;
  if (c.api_key.find("REPLACE") != std::string::npos) return false;
  if (c.client_secret && c.client_secret->find("REPLACE") != std::string::npos) return false;
  return !c.project_id.empty();
}

std::optional<std::string> checked_service_base(std::string_view address) {
  auto parts = api::parse_absolute_url(address);
  if (!parts || parts->has_user || parts->has_password || parts->query || parts->has_fragment) return std::nullopt;
  bool loopback = parts->host == "localhost" || parts->host == "127.0.0.1" || parts->host == "[::1]";
  if (parts->scheme != "https" && !(parts->scheme == "http" && loopback)) return std::nullopt;
  std::string base(address);
  while (base.ends_with('/')) base.pop_back();
  return base;
}

AccountConfig account_configuration(const api::ServiceConfig::Account& o) {
  AccountConfig out;
  StaticClientConfig client{pick(o.project_id, QUORIN_GOOGLE_PROJECT_ID), pick(o.api_key, QUORIN_GOOGLE_API_KEY),
                            pick(o.client_id, QUORIN_GOOGLE_CLIENT_ID),
                            pick(o.client_secret, QUORIN_GOOGLE_CLIENT_SECRET)};
  if (client.client_secret->empty()) client.client_secret.reset();
  auto auth = checked_service_base(pick(o.auth_url, "https://accounts.google.com"));
  auto token = checked_service_base(pick(o.token_url, "https://oauth2.googleapis.com"));
  auto toolkit = checked_service_base(pick(o.identity_toolkit_url, "https://identitytoolkit.googleapis.com"));
  auto secure = checked_service_base(pick(o.secure_token_url, "https://securetoken.googleapis.com"));
  auto store = checked_service_base(pick(o.document_store_url, "https://firestore.googleapis.com/v1"));
  out.endpoints = {auth.value_or(""),
                   token.value_or(""),
                   toolkit.value_or(""),
                   secure.value_or(""),
                   checked_service_base(pick(o.account_service_url, QUORIN_ACCOUNT_SERVICE_URL)),
                   store.value_or("")};
  if (auth && token && toolkit && secure && client_values_configured(client)) out.client = std::move(client);
  return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  auto encode = [&out](std::string_view s) {
    for (unsigned char c : s) {
      if (alnum(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' || c == '*') {
        out.push_back(static_cast<char>(c));
      } else if (c == ' ') {
        out.push_back('+');
      } else {
        out.push_back('%');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
      }
    }
  };
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out.push_back('&');
    encode(k);
    out.push_back('=');
    encode(v);
  }
  return out;
}

Result<std::shared_ptr<IdentityClient>, std::string> IdentityClient::create() {
  api::HttpClientOptions options;
  options.request_timeout = std::chrono::seconds(15);
  auto http = TRY(api::HttpClient::create(options));
  return std::shared_ptr<IdentityClient>(new IdentityClient(std::move(http)));
}

Result<json::Value, SignInError> IdentityClient::post(const std::string& url,
                                                      const std::variant<FormBody, JsonBody>& body,
                                                      std::stop_token stop) const {
  api::HttpRequest request;
  request.method = "POST";
  request.url = url;
  if (const auto* form = std::get_if<FormBody>(&body)) {
    request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
    request.body = form_encode(form->pairs);
  } else {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = std::get<JsonBody>(body).text;
  }
  auto reply = http_->send(
      request, [](unsigned) { return kMaxReply; }, stop);
  wipe_secret(request.body);
  if (!reply) return std::unexpected(SignInError::offline);
  if (reply->body_over_limit) return std::unexpected(SignInError::invalid_response);
  if (reply->body_failure) return std::unexpected(SignInError::offline);
  auto parsed = json::parse_strict(reply->body);
  wipe_secret(reply->body);
  if (reply->status >= 200 && reply->status <= 299) {
    if (!parsed || !parsed->is_object()) return std::unexpected(SignInError::invalid_response);
    return std::move(*parsed);
  }
  return std::unexpected(classify_error_reply(reply->status, parsed ? *parsed : json::Value()));
}

SignInError classify_error_reply(unsigned status, const json::Value& reply) {
  std::string message;
  if (reply.is_object()) {
    auto error = reply.find("error");
    if (error != reply.end()) {
      if (error->is_object()) {
        auto m = error->find("message");
        if (m != error->end() && m->is_string()) message = m->get<std::string>();
      } else if (error->is_string()) {
        message = error->get<std::string>();
      }
    }
  }
  auto reason = std::string_view(message).substr(0, message.find_first_of(": "));
  if (reason == "TOKEN_EXPIRED" || reason == "USER_DISABLED" || reason == "USER_NOT_FOUND" ||
      reason == "INVALID_REFRESH_TOKEN")
    return SignInError::reauth_required;
  return status == 429 || status >= 500 ? SignInError::unavailable : SignInError::provider_rejected;
}

std::optional<std::string> bounded_clean_string(const json::Value& v, std::size_t max) {
  if (!v.is_string()) return std::nullopt;
  const auto& s = v.get_ref<const std::string&>();
  if (s.empty() || s.size() > max || !api::is_valid_utf8(s)) return std::nullopt;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return std::nullopt;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9f) return std::nullopt;
  }
  return s;
}

Result<json::Value, SignInError> decode_jwt_claims(std::string_view token) {
  const auto bad = std::unexpected(SignInError::invalid_response);
  if (token.empty() || token.size() > kMaxIdToken) return bad;
  std::array<std::string_view, 3> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    auto dot = token.find('.', start);
    if ((i < 2) == (dot == std::string_view::npos)) return bad;
    parts[i] = token.substr(start, i < 2 ? dot - start : std::string_view::npos);
    start = dot + 1;
  }
  for (auto part : parts) {
    if (part.empty()) return bad;
    for (char c : part)
      if (base64url_value(c) < 0) return bad;
  }
  auto payload = base64url_decode(parts[1]);
  if (!payload) return bad;
  auto claims = json::parse_strict(*payload);
  if (!claims || !claims->is_object()) return bad;
  return std::move(*claims);
}

bool claims_unexpired(const json::Value& claims, std::uint64_t now) {
  auto exp = claims.find("exp");
  if (exp == claims.end()) return false;
  auto value = json::as_u64(*exp);
  return value && *value > now;
}

std::uint64_t now_secs() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

Result<VerifiedTokens, SignInError> verify_session_tokens(const StaticClientConfig& config, const json::Value& id_value,
                                                          const json::Value& refresh_value, const json::Value& user_id,
                                                          const std::optional<std::string>& expected_uid,
                                                          std::uint64_t now) {
  const auto bad = std::unexpected(SignInError::invalid_response);
  auto id_token = bounded_clean_string(id_value, kMaxIdToken);
  auto refresh_token = bounded_clean_string(refresh_value, kMaxRefreshToken);
  if (!id_token || !refresh_token) return bad;
  auto claims = TRY(decode_jwt_claims(*id_token));
  auto sub_it = claims.find("sub");
  std::string sub = sub_it != claims.end() && sub_it->is_string() ? sub_it->get<std::string>() : std::string();
  if (!claims_unexpired(claims, now)) return bad;
  if (!string_equals(claims, "aud", config.project_id)) return bad;
  if (!string_equals(claims, "iss", std::string(kSecureTokenIssuer) + config.project_id)) return bad;
  if (sub.empty() || sub.size() > kMaxUid || !user_id.is_string() || user_id.get_ref<const std::string&>() != sub)
    return bad;
  auto firebase = claims.find("firebase");
  if (firebase == claims.end() || !firebase->is_object() ||
      !string_equals(*firebase, "sign_in_provider", kGoogleProvider))
    return bad;
  if (expected_uid && sub != *expected_uid) return bad;
  auto auth_it = claims.find("auth_time");
  std::uint64_t auth_time = 0;
  if (auth_it != claims.end())
    if (auto v = json::as_u64(*auth_it)) auth_time = *v;
  return VerifiedTokens{sub, std::move(*id_token), std::move(*refresh_token), *json::as_u64(claims["exp"]), auth_time};
}

Result<void, SignInError> check_google_id_token(std::string_view token, std::string_view client_id,
                                                std::string_view nonce, std::uint64_t now) {
  const auto bad = std::unexpected(SignInError::invalid_response);
  auto claims = TRY(decode_jwt_claims(token));
  if (!string_equals(claims, "aud", client_id)) return bad;
  if (!string_equals(claims, "iss", kGoogleIssuers[0]) && !string_equals(claims, "iss", kGoogleIssuers[1])) return bad;
  auto sub = claims.find("sub");
  if (sub == claims.end() || !sub->is_string() || sub->get_ref<const std::string&>().empty()) return bad;
  if (!claims_unexpired(claims, now)) return bad;
  if (!string_equals(claims, "nonce", nonce)) return bad;
  return {};
}

}  // namespace quorin::desktop
