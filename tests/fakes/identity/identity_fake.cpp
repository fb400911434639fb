#include "identity_fake.h"

#include <chrono>
#include <deque>
#include <map>
#include <mutex>

#include "lib/crypto.h"
#include "lib/json.h"
#include "lib/router.h"
#include "lib/uuid.h"
#include "loopback_server.h"

namespace quorin::fakes {

namespace api = quorin::api;
namespace json = quorin::json;

namespace {

std::string base64url(std::string_view bytes) {
  auto text = base64_encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (auto& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return text;
}

std::optional<std::string> base64url_decode(std::string text) {
  for (auto& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (text.size() % 4) text.push_back('=');
  return base64_decode(text);
}

std::map<std::string, std::string> form(std::string_view text) {
  std::map<std::string, std::string> out;
  while (!text.empty()) {
    auto amp = text.find('&');
    auto pair = text.substr(0, amp);
    auto eq = pair.find('=');
    auto decode = [](std::string_view s) {
      std::string plus(s);
      for (auto& c : plus)
        if (c == '+') c = ' ';
      return api::percent_decode(plus).value_or("");
    };
    out[decode(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : decode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  return out;
}

std::uint64_t now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

api::Response reply(unsigned status, const json::Value& body) { return api::json_response(body.dump(), status); }

api::Response google_error(unsigned status, std::string_view message) {
  return reply(status, {{"error", {{"code", status}, {"message", message}, {"status", "INVALID_ARGUMENT"}}}});
}

std::string random_text() { return Uuid::generate_v4().str() + Uuid::generate_v4().str(); }

}  // namespace

std::string IdentityFake::jwt(std::string_view claims_json) {
  return base64url(R"({"alg":"none","typ":"JWT"})") + "." + base64url(claims_json) + "." + base64url("unsigned");
}

struct IdentityFake::State {
  struct Grant {
    std::string challenge, nonce, client_id, redirect_uri;
  };
  IdentityFakeOptions options;
  mutable std::mutex m;
  IdentityUser user;
  Consent consent{Consent::approve};
  std::uint64_t auth_age{0};
  std::map<std::string, Grant> codes;
  std::map<std::string, std::string> refresh;  // refresh token -> uid
  std::vector<std::string> issued_refresh, issued_id;
  std::map<std::string, std::string> id_uid;  // session ID token -> uid
  std::map<std::string, std::deque<std::pair<unsigned, std::string>>> scripts;
  std::vector<IdentityRequest> log;
  std::map<std::string, json::Value> receipts;  // clean-up operations by id
  std::unique_ptr<tools::LoopbackServer> server;

  std::string session_token(const std::string& uid) {
    json::Value claims{{"iss", "https://securetoken.google.com/" + options.project_id},
                       {"aud", options.project_id},
                       {"auth_time", now() - auth_age},
                       {"user_id", uid},
                       {"sub", uid},
                       {"iat", now()},
                       {"exp", now() + options.id_token_seconds},
                       {"firebase", {{"sign_in_provider", "google.com"}}}};
    if (user.email) claims["email"] = *user.email;
    auto token = jwt(claims.dump());
    issued_id.push_back(token);
    id_uid[token] = uid;
    return token;
  }

  std::string new_refresh(const std::string& uid) {
    auto token = "rt-" + random_text();
    refresh[token] = uid;
    issued_refresh.push_back(token);
    return token;
  }

  api::Response handle(api::Request& request) {
    IdentityRequest rec{std::string(api::http::to_string(request.method)),
                        std::string(request.path()),
                        std::string(request.query()),
                        {},
                        std::string(request.header("authorization"))};
    rec.body = api::read_body(request, 1 << 20).value_or("");
    std::lock_guard lock(m);
    log.push_back(rec);
    if (auto& queue = scripts[rec.path]; !queue.empty()) {
      auto [status, body] = queue.front();
      queue.pop_front();
      return api::json_response(body, status);
    }
    const auto query = form(rec.query);
    auto key_ok = [&] { return query.contains("key") && query.at("key") == options.api_key; };

    if (rec.path == "/o/oauth2/v2/auth") {
      auto redirect = query.contains("redirect_uri") ? query.at("redirect_uri") : "";
      if (!redirect.starts_with("http://127.0.0.1:") || query.count("state") == 0 ||
          query.count("code_challenge") == 0 || query.at("code_challenge_method") != "S256")
        return api::Response(400, "bad authorization request");
      if (consent == Consent::ignore) return api::Response(200, "<p>Choose an account</p>");
      std::string location = redirect + "?state=" + query.at("state");
      if (consent == Consent::deny) {
        location += "&error=access_denied";
      } else {
        auto code = "code-" + random_text();
        codes[code] = {query.at("code_challenge"), query.count("nonce") ? query.at("nonce") : "", query.at("client_id"),
                       redirect};
        location += "&code=" + code;
      }
      api::Response r(302);
      r.set_header("Location", location);
      return r;
    }
    if (rec.path == "/token" && rec.method == "POST") {
      auto f = form(rec.body);
      auto it = codes.find(f["code"]);
      if (it == codes.end() || f["grant_type"] != "authorization_code") return reply(400, {{"error", "invalid_grant"}});
      auto grant = it->second;
      codes.erase(it);
      Sha256 digest;
      digest.update(f["code_verifier"]);
      auto hash = digest.finish();
      if (base64url(std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size())) != grant.challenge ||
          f["redirect_uri"] != grant.redirect_uri || f["client_id"] != grant.client_id)
        return reply(400, {{"error", "invalid_grant"}, {"error_description", "PKCE or client check failed."}});
      json::Value claims{{"iss", "https://accounts.google.com"},
                         {"aud", grant.client_id},
                         {"sub", user.google_sub},
                         {"exp", now() + 3600},
                         {"iat", now()},
                         {"nonce", grant.nonce}};
      if (user.email) claims["email"] = *user.email;
      return reply(200, {{"id_token", jwt(claims.dump())}, {"token_type", "Bearer"}, {"expires_in", 3599}});
    }
    if (rec.path == "/v1/accounts:signInWithIdp" && rec.method == "POST") {
      if (!key_ok()) return google_error(400, "API key not valid. Please pass a valid API key.");
      auto body = json::Value::parse(rec.body, nullptr, false);
      if (!body.is_object() || !body.contains("postBody")) return google_error(400, "MISSING_POST_BODY");
      auto post = form(body["postBody"].get<std::string>());
      auto token = post["id_token"];
      auto dot = token.find('.');
      auto payload = dot == std::string::npos
                         ? std::nullopt
                         : base64url_decode(token.substr(dot + 1, token.find('.', dot + 1) - dot - 1));
      auto claims = payload ? json::Value::parse(*payload, nullptr, false) : json::Value();
      if (post["providerId"] != "google.com" || !claims.is_object() || claims.value("sub", "") != user.google_sub)
        return google_error(400, "INVALID_IDP_RESPONSE : the provider token was not accepted");
      json::Value out{{"providerId", "google.com"},
                      {"localId", user.uid},
                      {"idToken", session_token(user.uid)},
                      {"refreshToken", new_refresh(user.uid)},
                      {"expiresIn", std::to_string(options.id_token_seconds)}};
      if (user.email) out["email"] = *user.email;
      if (user.name) out["displayName"] = *user.name;
      return reply(200, out);
    }
    if (rec.path == "/v1/token" && rec.method == "POST") {
      if (!key_ok()) return google_error(400, "API key not valid. Please pass a valid API key.");
      auto f = form(rec.body);
      auto it = refresh.find(f["refresh_token"]);
      if (f["grant_type"] != "refresh_token" || it == refresh.end()) return google_error(400, "INVALID_REFRESH_TOKEN");
      auto uid = it->second;
      auto next = f["refresh_token"];
      if (options.rotate_refresh_tokens) {
        refresh.erase(it);
        next = new_refresh(uid);
      }
      return reply(200, {{"id_token", session_token(uid)},
                         {"refresh_token", next},
                         {"user_id", uid},
                         {"expires_in", std::to_string(options.id_token_seconds)},
                         {"token_type", "Bearer"}});
    }
    // The maker's account service: every request carries a session ID token of this fake.
    if (rec.path.starts_with("/v1/sessions/") || rec.path.starts_with("/v1/cleanup")) {
      auto bearer = std::string_view(rec.authorization);
      if (!bearer.starts_with("Bearer ") ||
          std::find(issued_id.begin(), issued_id.end(), bearer.substr(7)) == issued_id.end())
        return reply(401, {{"error", "unauthenticated"}});
      auto body = json::Value::parse(rec.body, nullptr, false);
      if (rec.path == "/v1/sessions/revoke" && rec.method == "POST") {
        if (!body.is_object() || body.value("uid", "") != user.uid) return reply(403, {{"error", "not_owner"}});
        std::erase_if(refresh, [&](const auto& e) { return e.second == user.uid; });
        return reply(200, {{"revoked", true}});
      }
      if (rec.path == "/v1/cleanup" && rec.method == "POST") {
        if (!body.is_object() || !body.contains("operation_id") || body.value("uid", "") != user.uid)
          return reply(400, {{"error", "invalid_request"}});
        auto op = body["operation_id"].get<std::string>();
        if (auto seen = receipts.find(op); seen != receipts.end()) return reply(200, {{"receipt", seen->second}});
        json::Value receipt{
            {"operation_id", op}, {"uid", user.uid}, {"state", "pending"}, {"fenced_consent", json::Value::object()}};
        receipts[op] = receipt;
        receipts[op]["state"] = "completed";  // the next look finds it done
        return reply(200, {{"receipt", receipt}});
      }
      if (rec.path.starts_with("/v1/cleanup/") && rec.method == "GET") {
        auto seen = receipts.find(rec.path.substr(12));
        if (seen == receipts.end()) return reply(404, {{"error", "not_found"}});
        return reply(200, {{"receipt", seen->second}});
      }
    }
    return reply(404, {{"error", "not_found"}});
  }
};

IdentityFake::IdentityFake(IdentityFakeOptions options, std::uint16_t port) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
  state_->server = std::make_unique<tools::LoopbackServer>([s = state_.get()](api::Request& r) { return s->handle(r); },
                                                           std::nullopt, port);
  state_->server->start();
}

IdentityFake::~IdentityFake() { state_->server->stop(); }

std::uint16_t IdentityFake::port() const { return state_->server->port(); }
std::string IdentityFake::origin() const { return "http://127.0.0.1:" + std::to_string(port()); }

std::vector<std::string> IdentityFake::environment(std::string_view client_id) const {
  auto o = origin();
  return {"QUORIN_GOOGLE_PROJECT_ID=" + state_->options.project_id,
          "QUORIN_GOOGLE_API_KEY=" + state_->options.api_key,
          "QUORIN_GOOGLE_CLIENT_ID=" + std::string(client_id),
          "QUORIN_GOOGLE_CLIENT_SECRET=fake-client-secret",
          "QUORIN_GOOGLE_AUTH_URL=" + o,
          "QUORIN_GOOGLE_TOKEN_URL=" + o,
          "QUORIN_IDENTITY_TOOLKIT_URL=" + o,
          "QUORIN_SECURE_TOKEN_URL=" + o,
          "QUORIN_ACCOUNT_SERVICE_URL=" + o,
          "QUORIN_DOCUMENT_STORE_URL=" + o + "/v1"};
}

void IdentityFake::set_user(IdentityUser user) {
  std::lock_guard l(state_->m);
  state_->user = std::move(user);
}

void IdentityFake::set_consent(Consent consent) {
  std::lock_guard l(state_->m);
  state_->consent = consent;
}

void IdentityFake::set_auth_age(std::uint64_t seconds) {
  std::lock_guard l(state_->m);
  state_->auth_age = seconds;
}

void IdentityFake::revoke_refresh_tokens() {
  std::lock_guard l(state_->m);
  state_->refresh.clear();
}

void IdentityFake::script(std::string path, unsigned status, std::string body) {
  std::lock_guard l(state_->m);
  state_->scripts[std::move(path)].emplace_back(status, std::move(body));
}

std::vector<IdentityRequest> IdentityFake::requests() const {
  std::lock_guard l(state_->m);
  return state_->log;
}

std::size_t IdentityFake::count(std::string_view path) const {
  std::lock_guard l(state_->m);
  return static_cast<std::size_t>(
      std::count_if(state_->log.begin(), state_->log.end(), [&](const auto& r) { return r.path == path; }));
}

std::vector<std::string> IdentityFake::refresh_tokens() const {
  std::lock_guard l(state_->m);
  return state_->issued_refresh;
}

std::string IdentityFake::issue_id_token(const std::string& uid) {
  std::lock_guard l(state_->m);
  return state_->session_token(uid);
}

std::optional<std::string> IdentityFake::token_uid(std::string_view id_token) const {
  std::lock_guard l(state_->m);
  auto it = state_->id_uid.find(std::string(id_token));
  return it == state_->id_uid.end() ? std::nullopt : std::optional(it->second);
}

std::vector<std::string> IdentityFake::id_tokens() const {
  std::lock_guard l(state_->m);
  return state_->issued_id;
}

}  // namespace quorin::fakes
