// The account's pure parts: the sign-in state and its events, the session vault, the token checks
// and the loopback return page.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <fstream>
#include <thread>

#include "lib/crypto.h"
#include "lib/json.h"
#include "quorin/platform/secrets.h"
#include "shell/account/account_state.h"
#include "shell/account/identity.h"
#include "shell/account/loopback.h"
#include "shell/account/vault.h"
#include "test_support.h"

namespace quorin::desktop::testing {
namespace {

namespace fs = std::filesystem;
using quorin::testing::TempDir;

std::vector<std::string> types(const AccountEvents& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.emplace_back(event_type(e.change));
  return out;
}

TEST(AccountStateTest, SnapshotsAndEventsCarryTheirFixedForms) {
  ServiceState s;
  EXPECT_EQ(s.snapshot_json(),
            R"({"state":"guest","availability":"not_configured","generation":1,"reauthenticating":false})");
  AccountEvents events;
  EXPECT_EQ(s.begin_attempt(Uuid::generate_v4(), false, events).error(), SignInError::not_configured);
  EXPECT_TRUE(events.empty());

  s.availability = Availability::ready;
  auto id = *Uuid::parse("00000000-0000-4000-8000-000000000001");
  auto ref = s.begin_attempt(id, false, events);
  ASSERT_TRUE(ref);
  EXPECT_EQ(types(events), (std::vector<std::string>{"sign_in_started", "auth_snapshot"}));
  EXPECT_EQ(
      account_event_json(events[0]),
      R"({"version":1,"sequence":1,"generation":1,"type":"sign_in_started","attemptId":"00000000-0000-4000-8000-000000000001","reauthenticate":false})");
  // A second attempt, or a re-authentication as a guest, is refused without an event.
  events.clear();
  EXPECT_EQ(s.begin_attempt(Uuid::generate_v4(), false, events).error(), SignInError::unavailable);
  EXPECT_TRUE(events.empty());

  s.finish_attempt_signed_in({{"p", "u"}, {}}, events);
  EXPECT_EQ(
      account_event_json(events[0]),
      R"({"version":1,"sequence":3,"generation":1,"type":"sign_in_finished","attemptId":"00000000-0000-4000-8000-000000000001","outcome":"success"})");
  EXPECT_EQ(
      s.snapshot_json(),
      R"({"state":"signed_in","availability":"ready","generation":1,"accountKey":{"projectId":"p","uid":"u"},"display":{"email":null,"name":null},"reauthenticating":false})");
  // The attempt's late failure is dropped: it is no longer the current one.
  events.clear();
  s.fail_attempt(*ref, SignInError::offline, events);
  EXPECT_TRUE(events.empty());

  // Sign-out during a re-authentication: session_invalidated, the attempt cancelled, the snapshot.
  auto reauth = s.begin_attempt(Uuid::generate_v4(), true, events);
  ASSERT_TRUE(reauth);
  events.clear();
  s.clear_session(events);
  EXPECT_EQ(types(events), (std::vector<std::string>{"session_invalidated", "sign_in_finished", "auth_snapshot"}));
  EXPECT_EQ(s.generation, 2u);
  EXPECT_EQ(s.state, SignInState::guest);
  events.clear();
  s.clear_session(events);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(s.generation, 2u);
}

TEST(AccountStateTest, EachEventKindKeepsItsPageText) {
  AccountKey key{"p", "u"};
  AccountSnapshot snapshot;
  snapshot.availability = Availability::ready;
  snapshot.generation = 3;
  struct Case {
    AccountChange change;
    std::string_view text;
  };
  const Case cases[] = {
      {SessionInvalidated{key, InvalidationReason::signed_out},
       R"("type":"session_invalidated","accountKey":{"projectId":"p","uid":"u"},"reason":"signed_out"})"},
      {SessionInvalidated{key, InvalidationReason::reauth_required},
       R"("type":"session_invalidated","accountKey":{"projectId":"p","uid":"u"},"reason":"reauth_required"})"},
      {SessionRefreshed{key}, R"("type":"session_refreshed","accountKey":{"projectId":"p","uid":"u"}})"},
      {AuthSnapshot{snapshot},
       R"("type":"auth_snapshot","snapshot":{"state":"guest","availability":"ready","generation":3,"reauthenticating":false}})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(account_event_json({7, 2, c.change}),
              std::string(R"({"version":1,"sequence":7,"generation":2,)") + std::string(c.text));
}

TEST(AccountStateTest, ARefusedRefreshEndsARunningReauthentication) {
  ServiceState s;
  s.availability = Availability::ready;
  AccountEvents events;
  ASSERT_TRUE(s.install_restored_session({{"p", "u"}, {}}, events));
  auto ref = s.begin_attempt(Uuid::generate_v4(), true, events);
  ASSERT_TRUE(ref);
  events.clear();
  s.mark_reauth_required({"p", "u"}, 1, events);
  EXPECT_EQ(types(events), (std::vector<std::string>{"session_invalidated", "sign_in_finished", "auth_snapshot"}));
  EXPECT_NE(account_event_json(events[1]).find(R"("outcome":"error","error":"reauth_required")"), std::string::npos);
  EXPECT_EQ(s.state, SignInState::reauth_required);
  EXPECT_FALSE(s.attempt);
  EXPECT_EQ(s.generation, 2u);
  // The attempt's own finish, arriving later, changes nothing.
  events.clear();
  s.fail_attempt(*ref, SignInError::timed_out, events);
  EXPECT_TRUE(events.empty());
  // And the user can sign in again.
  EXPECT_TRUE(s.begin_attempt(Uuid::generate_v4(), true, events));
}

TEST(SessionVaultTest, SealedOnDiskAndReadStrictly) {
  TempDir tmp;
  auto sealer = platform::memory_secret_sealer();
  SessionVault vault(tmp.path() / "State" / "account", sealer);
  EXPECT_TRUE(std::holds_alternative<SessionVault::NothingSaved>(vault.load()));
  StoredSession s{"proj", std::string(128, 'u'), "refresh-token-secret-text", std::nullopt, "Ada"};
  ASSERT_TRUE(vault.save(s));
  auto bytes = quorin::testing::read_text(vault.file());
  EXPECT_TRUE(bytes.starts_with(std::string_view("VQACCT1\n", 8)));
  EXPECT_EQ(bytes.find("refresh-token-secret-text"), std::string::npos);
  EXPECT_EQ(bytes.find("proj"), std::string::npos);
  auto loaded = vault.load();
  ASSERT_TRUE(std::holds_alternative<StoredSession>(loaded));
  EXPECT_EQ(std::get<StoredSession>(loaded).refresh_token, "refresh-token-secret-text");
  EXPECT_FALSE(std::get<StoredSession>(loaded).email);

  // Another user's key cannot open it; nothing is ever written in the clear.
  SessionVault other(tmp.path() / "State" / "account", platform::memory_secret_sealer());
  EXPECT_TRUE(std::holds_alternative<SessionVault::Failed>(other.load()));
  SessionVault unsealed(tmp.path() / "State" / "other", nullptr);
  EXPECT_FALSE(unsealed.save(s));
  EXPECT_FALSE(fs::exists(unsealed.file()));

  ASSERT_TRUE(vault.remove());
  EXPECT_TRUE(vault.remove());
  EXPECT_FALSE(fs::exists(vault.file()));
  for (auto [name, text] : std::initializer_list<std::pair<const char*, const char*>>{
           {"extra key",
            R"({"version":1,"project_id":"p","uid":"u","refresh_token":"r","email":null,"name":null,"id_token":"x"})"},
           {"duplicate", R"({"version":1,"version":1,"project_id":"p","uid":"u","refresh_token":"r"})"},
           {"no uid", R"({"version":1,"project_id":"p","refresh_token":"r"})"},
           {"version 2", R"({"version":2,"project_id":"p","uid":"u","refresh_token":"r"})"},
           {"empty project", R"({"version":1,"project_id":"","uid":"u","refresh_token":"r"})"},
           {"empty token", R"({"version":1,"project_id":"p","uid":"u","refresh_token":""})"}})
    EXPECT_FALSE(read_stored_session(text)) << name;
  EXPECT_FALSE(read_stored_session(stored_session_json({"p", std::string(129, 'u'), "r", {}, {}})));
  EXPECT_EQ(stored_session_json({"p", "u", "r", {}, {}}),
            R"({"version":1,"project_id":"p","uid":"u","refresh_token":"r","email":null,"name":null})");
}

std::string b64url(std::string_view s) {
  auto t = base64_encode(s);
  while (!t.empty() && t.back() == '=') t.pop_back();
  for (auto& c : t) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return t;
}
std::string token_of(const json::Value& claims) { return b64url("{}") + "." + b64url(claims.dump()) + ".c2ln"; }

TEST(IdentityChecksTest, TokensAndErrorReplies) {
  EXPECT_TRUE(decode_jwt_claims(token_of({{"a", 1}})));
  for (const std::string& bad : std::vector<std::string>{"a.b.c.d", b64url("{}") + "." + b64url("{}") + ".",
                                                         "a.eyJ9=.c", b64url("{}") + "." + b64url("[1]") + ".c", ""})
    EXPECT_FALSE(decode_jwt_claims(bad)) << bad;

  struct Case {
    unsigned status;
    const char* body;
    SignInError want;
  } cases[] = {
      {400, R"({"error":{"message":"INVALID_REFRESH_TOKEN"}})", SignInError::reauth_required},
      {400, R"({"error":{"message":"TOKEN_EXPIRED: gone"}})", SignInError::reauth_required},
      {400, R"({"error":{"message":"TOKEN_EXPIRED more"}})", SignInError::reauth_required},
      {400, R"({"error":"USER_DISABLED"})", SignInError::reauth_required},
      {429, R"({"error":{"message":"QUOTA"}})", SignInError::unavailable},
      {503, "null", SignInError::unavailable},
      {400, R"({"error":{"message":"OTHER"}})", SignInError::provider_rejected},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_error_reply(c.status, json::Value::parse(c.body)), c.want) << c.body;

  StaticClientConfig config{"proj", "key", "id", {}};
  const std::uint64_t now = 1'000'000;
  json::Value good{{"aud", "proj"},        {"iss", "https://securetoken.google.com/proj"},
                   {"sub", "uid-1"},       {"exp", now + 3600},
                   {"auth_time", now - 5}, {"firebase", {{"sign_in_provider", "google.com"}}}};
  auto verified = verify_session_tokens(config, token_of(good), "rt", "uid-1", std::nullopt, now);
  ASSERT_TRUE(verified);
  EXPECT_EQ(verified->auth_time, now - 5);
  EXPECT_FALSE(verify_session_tokens(config, token_of(good), "rt", "uid-1", std::string("uid-2"), now));
  EXPECT_FALSE(verify_session_tokens(config, token_of(good), "rt", "uid-2", std::nullopt, now));
  for (auto [key, value] :
       std::initializer_list<std::pair<const char*, json::Value>>{{"aud", "other"},
                                                                  {"iss", "https://securetoken.google.com/other"},
                                                                  {"exp", now},
                                                                  {"firebase", {{"sign_in_provider", "password"}}}}) {
    auto claims = good;
    claims[key] = value;
    EXPECT_FALSE(verify_session_tokens(config, token_of(claims), "rt", "uid-1", std::nullopt, now)) << key;
  }

  json::Value google{
      {"aud", "client"}, {"iss", "accounts.google.com"}, {"sub", "g"}, {"exp", now + 10}, {"nonce", "n"}};
  EXPECT_TRUE(check_google_id_token(token_of(google), "client", "n", now));
  EXPECT_FALSE(check_google_id_token(token_of(google), "client", "other nonce", now));
  google["iss"] = "http://accounts.google.com";
  EXPECT_FALSE(check_google_id_token(token_of(google), "client", "n", now));

  EXPECT_FALSE(bounded_clean_string("a\u0085b", 10));
  EXPECT_FALSE(bounded_clean_string(std::string(11, 'a'), 10));
  EXPECT_EQ(bounded_clean_string("ada@example.test", 320), "ada@example.test");
}

TEST(IdentityConfigTest, PlaceholdersAndEndpointsReadAsNotConfigured) {
  StaticClientConfig good{"varnex-quorin", "AIzaSyExample0123456789abcdefghijklmno",
                          "123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com", "secret"};
  EXPECT_TRUE(client_values_configured(good));
  auto placeholder = good;
  placeholder.client_id = "REPLACE_WITH_CLIENT_ID.apps.googleusercontent.com";
  EXPECT_FALSE(client_values_configured(placeholder));
  placeholder = good;
  placeholder.api_key = "REPLACE_WITH_WEB_API_KEY";
  EXPECT_FALSE(client_values_configured(placeholder));
  placeholder = good;
  placeholder.client_secret = "REPLACE_WITH_CLIENT_SECRET";
  EXPECT_FALSE(client_values_configured(placeholder));

  EXPECT_EQ(checked_service_base("https://accounts.example.test///"), "https://accounts.example.test");
  EXPECT_EQ(checked_service_base("http://localhost:8080"), "http://localhost:8080");
  for (const char* refused : {"http://example.test", "https://u@example.test", "https://example.test/?q=1",
                              "https://example.test/#f", "ftp://example.test"})
    EXPECT_FALSE(checked_service_base(refused)) << refused;
}

TEST(LoopbackRedirectTest, OnlyTheRightReturnEndsTheWait) {
  auto pending = authorization_url("https://auth.test", "client id", 4242);
  EXPECT_EQ(pending.state.size(), 43u);
  EXPECT_TRUE(
      pending.url.starts_with("https://auth.test/o/oauth2/v2/"
                              "auth?client_id=client+id&redirect_uri=http%3A%2F%2F127.0.0.1%3A4242%2Fcallback&response_"
                              "type=code&scope=openid+email+profile&state="));
  auto now = std::chrono::steady_clock::now();
  const std::string host = "127.0.0.1:4242";
  const std::string state = "state=" + pending.state;
  struct Case {
    std::string target, host;
  } refused[] = {
      {"/favicon.ico", host},
      {"/callback?code=c&" + state, "localhost:4242"},
      {"/callback?code=c&error=x&" + state, host},
      {"/callback?code=c&" + state + "&" + state, host},
      {"/callback?code=c&state=wrong", host},
      {"/callback?code=" + std::string(4097, 'c') + "&" + state, host},
      {"/callback?" + state, host},
      {"//callback?code=c&" + state, host},
      {"/callback?code=c&" + state + "#frag", host},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(check_loopback_redirect(pending, c.target, c.host, now).error(), SignInError::invalid_response)
        << c.target.substr(0, 60);
    EXPECT_FALSE(pending.code_received);
  }
  EXPECT_EQ(check_loopback_redirect(pending, "/callback?code=" + std::string(4096, 'c') + "&" + state, host, now),
            std::string(4096, 'c'));
  EXPECT_EQ(check_loopback_redirect(pending, "/callback?code=c&" + state, host, now).error(), SignInError::timed_out);

  auto denied = authorization_url("https://auth.test", "c", 1);
  EXPECT_EQ(check_loopback_redirect(denied, "/callback?error=access_denied&state=" + denied.state, "127.0.0.1:1", now)
                .error(),
            SignInError::cancelled);
  auto failed = authorization_url("https://auth.test", "c", 1);
  EXPECT_EQ(
      check_loopback_redirect(failed, "/callback?error=server_error&state=" + failed.state, "127.0.0.1:1", now).error(),
      SignInError::provider_rejected);
  auto late = authorization_url("https://auth.test", "c", 1);
  EXPECT_EQ(check_loopback_redirect(late, "/callback?code=c&state=" + late.state, "127.0.0.1:1", late.deadline).error(),
            SignInError::timed_out);
}

// One request to the listener; the answer's text.
std::string ask(std::uint16_t port, const std::string& request) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  asio::write(socket, asio::buffer(request));
  std::string answer;
  boost::system::error_code ec;
  asio::read(socket, asio::dynamic_buffer(answer), ec);
  return answer;
}

TEST(LoopbackRedirectTest, TheListenerAnswersEachReturnAndEndsWithTheCode) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::acceptor listener(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
  auto port = listener.local_endpoint().port();
  auto pending = authorization_url("https://auth.test", "c", port);
  std::string stray, good, head_only;
  std::jthread browser([&] {
    stray = ask(port, "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
    // Two Host lines: closed without an answer.
    head_only = ask(port, "GET /callback HTTP/1.1\r\nHost: a\r\nhost: b\r\n\r\n");
    good = ask(port, "GET /callback?code=the-code&state=" + pending.state +
                         " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
  });
  auto code = wait_for_redirect(io, listener, pending, {}, std::chrono::seconds(20));
  browser.join();
  EXPECT_EQ(code, "the-code");
  EXPECT_TRUE(stray.starts_with("HTTP/1.1 400 Bad Request\r\n")) << stray;
  EXPECT_EQ(head_only, "");
  EXPECT_TRUE(good.starts_with("HTTP/1.1 200 OK\r\n")) << good;
  EXPECT_NE(good.find("Sign-in received. You can close this tab and return to Velloran Dictate."), std::string::npos);
  EXPECT_NE(good.find("Content-Security-Policy: default-src 'none'"), std::string::npos);
}

TEST(LoopbackRedirectTest, TheWaitEndsOnCancelAndOnTime) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::acceptor listener(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
  auto pending = authorization_url("https://auth.test", "c", listener.local_endpoint().port());
  EXPECT_EQ(wait_for_redirect(io, listener, pending, {}, std::chrono::milliseconds(100)).error(),
            SignInError::timed_out);
  asio::ip::tcp::acceptor again(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(wait_for_redirect(io, again, pending, stop.get_token()).error(), SignInError::cancelled);
}

}  // namespace
}  // namespace quorin::desktop::testing
