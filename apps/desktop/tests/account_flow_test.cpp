// The account service against the sign-in fake: sign-in through the loopback page, the vault,
// restore, refresh, re-authentication and sign-out.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "documents_fake.h"
#include "fake_ports.h"
#include "identity_fake.h"
#include "lib/http_client.h"
#include "lib/json.h"
#include "quorin/platform/secrets.h"
#include "shell/account/account_service.h"
#include "shell/sync/document_client.h"
#include "startup/document_store_port.h"
#include "test_support.h"

namespace quorin::desktop::testing {
namespace {

namespace fs = std::filesystem;
using quorin::testing::eventually;
using quorin::testing::TempDir;

constexpr const char* kClientId = "123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com";

// A sealer whose seal always fails, as without a keyring.
class RefusingSealer : public platform::SecretSealer {
 public:
  std::expected<std::string, platform::PlatformError> seal(std::string_view) override {
    return std::unexpected(platform::PlatformError{{}, platform::kNoKeyringMessage});
  }
  std::expected<std::string, platform::PlatformError> unseal(std::string_view) override {
    return std::unexpected(platform::PlatformError{{}, platform::kSealedSecretRefusal});
  }
};

class AccountFlowTest : public ::testing::Test {
 protected:
  AccountConfig config() const {
    AccountConfig c;
    c.client = StaticClientConfig{"fake-project", "fake-web-api-key-0123456789abcdefghijklm", kClientId, "s"};
    auto o = fake.origin();
    c.endpoints = {o, o, o, o, o, document_store.value_or(o + "/v1")};
    return c;
  }

  std::unique_ptr<AccountService> make(std::shared_ptr<platform::SecretSealer> with = nullptr) {
    AccountServiceOptions o;
    o.data_root = tmp.path();
    o.sealer = with ? with : sealer;
    o.config = config();
    o.documents = documents;
    o.sink = [this](const AccountEvent& e) {
      std::lock_guard l(m);
      events.push_back(json::Value::parse(account_event_json(e)));
    };
    // The browser follows the authorization page back to the loopback page, as xdg-open would, without waiting.
    o.open_browser = [this](const std::string& address) {
      std::lock_guard l(m);
      browsers.emplace_back([address] {
        auto client = api::HttpClient::create({});
        std::string at = address;
        for (int hop = 0; hop < 3 && client; ++hop) {
          api::HttpRequest r;
          r.url = at;
          auto reply = (*client)->send(r, [](unsigned) { return 65536u; }, {});
          if (!reply || !reply->header("location")) return;
          at = std::string(*reply->header("location"));
        }
      });
      return true;
    };
    o.task_sink = [this](const std::string& task) {
      std::lock_guard l(m);
      tasks.push_back(json::Value::parse(task));
    };
    auto s = AccountService::create(std::move(o));
    return s ? std::move(*s) : nullptr;
  }

  std::string state(AccountService& s) { return json::Value::parse(s.snapshot_json())["state"]; }
  bool reaches(AccountService& s, const std::string& want) {
    return eventually([&] { return state(s) == want; }, std::chrono::seconds(30));
  }
  std::vector<std::string> event_types() {
    std::lock_guard l(m);
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e["type"]);
    return out;
  }
  json::Value last(const std::string& type) {
    std::lock_guard l(m);
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if ((*it)["type"] == type) return *it;
    return nullptr;
  }
  std::vector<std::string> task_states(const Uuid& op) {
    std::lock_guard l(m);
    std::vector<std::string> out;
    for (const auto& t : tasks)
      if (t["operationId"] == op.str())
        out.push_back(t["state"].get<std::string>() + (t.contains("error") ? ":" + t["error"].get<std::string>() : ""));
    return out;
  }
  AccountKey who() { return {"fake-project", "fake-uid-1"}; }
  std::uint64_t generation(AccountService& s) { return json::Value::parse(s.snapshot_json())["generation"]; }

  void TearDown() override {
    std::lock_guard l(m);
    browsers.clear();
  }

  TempDir tmp;
  fakes::IdentityFake fake;
  std::optional<std::string> document_store;
  std::shared_ptr<const DocumentStorePort> documents = std::make_shared<FakeDocumentStore>();
  std::shared_ptr<platform::SecretSealer> sealer = platform::memory_secret_sealer();
  std::mutex m;
  std::vector<json::Value> events;
  std::vector<json::Value> tasks;
  std::vector<std::jthread> browsers;
};

TEST_F(AccountFlowTest, SignInRestoreRefreshReauthenticateAndSignOut) {
  auto service = make();
  ASSERT_TRUE(service);
  ASSERT_TRUE(service->start_sign_in(Uuid::generate_v4(), false));
  EXPECT_EQ(service->start_sign_in(Uuid::generate_v4(), false).error(), SignInError::unavailable);
  ASSERT_TRUE(reaches(*service, "signed_in"));
  auto snapshot = json::Value::parse(service->snapshot_json());
  EXPECT_EQ(snapshot["display"]["email"], "ada@example.test");
  EXPECT_EQ(snapshot["accountKey"]["uid"], "fake-uid-1");
  EXPECT_EQ(last("sign_in_finished")["outcome"], "success");
  // The token exchange carried the PKCE verifier and the client secret; the vault holds no token text.
  ASSERT_EQ(fake.refresh_tokens().size(), 1u);
  auto vault = quorin::testing::read_text(service->vault().file());
  EXPECT_EQ(vault.find(fake.refresh_tokens()[0]), std::string::npos);
  EXPECT_EQ(vault.find("fake-uid-1"), std::string::npos);

  // A fresh ID token is reused; force asks again.
  auto gen = generation(*service);
  auto token = service->refresh_id_token(who(), gen, false);
  ASSERT_TRUE(token);
  EXPECT_EQ(fake.count("/v1/token"), 0u);
  ASSERT_TRUE(service->refresh_id_token(who(), gen, true));
  EXPECT_EQ(fake.count("/v1/token"), 1u);
  EXPECT_EQ(last("session_refreshed")["accountKey"]["uid"], "fake-uid-1");
  EXPECT_EQ(service->refresh_id_token(who(), gen + 1, false).error(), SignInError::unavailable);

  // A restart restores the session from the vault and confirms it with a forced refresh.
  service.reset();
  service = make();
  service->start_restore();
  ASSERT_TRUE(reaches(*service, "signed_in"));
  ASSERT_TRUE(eventually([&] { return fake.count("/v1/token") == 2u; }));

  // A refused refresh turns the session into reauth_required; signing in again restores it.
  fake.revoke_refresh_tokens();
  EXPECT_EQ(service->refresh_id_token(who(), generation(*service), true).error(), SignInError::reauth_required);
  EXPECT_EQ(state(*service), "reauth_required");
  EXPECT_EQ(last("session_invalidated")["reason"], "reauth_required");
  ASSERT_TRUE(service->start_sign_in(Uuid::generate_v4(), true));
  ASSERT_TRUE(reaches(*service, "signed_in"));

  auto out = service->sign_out();
  EXPECT_EQ(out.account, who());
  EXPECT_FALSE(out.vault_failed);
  EXPECT_EQ(state(*service), "guest");
  EXPECT_FALSE(fs::exists(service->vault().file()));
  service.reset();
  service = make();
  service->start_restore();
  ASSERT_TRUE(eventually([&] { return last("auth_snapshot").is_object() && event_types().size() > 0; }));
  EXPECT_EQ(state(*service), "guest");
}

TEST_F(AccountFlowTest, FailedAttemptsReturnToTheStateBefore) {
  // The user declines at Google.
  fake.set_consent(fakes::Consent::deny);
  auto service = make();
  ASSERT_TRUE(service->start_sign_in(Uuid::generate_v4(), false));
  ASSERT_TRUE(eventually([&] { return last("sign_in_finished").is_object(); }));
  EXPECT_EQ(last("sign_in_finished")["outcome"], "cancelled");
  EXPECT_EQ(state(*service), "guest");

  // The identity toolkit asks for a confirmation.
  fake.set_consent(fakes::Consent::approve);
  fake.script("/v1/accounts:signInWithIdp", 200, R"({"needConfirmation":true,"providerId":"google.com"})");
  events.clear();
  ASSERT_TRUE(service->start_sign_in(Uuid::generate_v4(), false));
  ASSERT_TRUE(eventually([&] { return last("sign_in_finished").is_object(); }));
  EXPECT_EQ(last("sign_in_finished")["error"], "provider_rejected");

  // A cancel ends the attempt at once and raises the generation.
  fake.set_consent(fakes::Consent::ignore);
  auto id = Uuid::generate_v4();
  ASSERT_TRUE(service->start_sign_in(id, false));
  auto gen = generation(*service);
  service->cancel_sign_in(Uuid::generate_v4());
  EXPECT_EQ(state(*service), "signing_in");
  service->cancel_sign_in(id);
  EXPECT_EQ(state(*service), "guest");
  EXPECT_EQ(generation(*service), gen + 1);
}

TEST_F(AccountFlowTest, NoKeyringMeansNoSessionIsKept) {
  auto service = make(std::make_shared<RefusingSealer>());
  ASSERT_TRUE(service->start_sign_in(Uuid::generate_v4(), false));
  ASSERT_TRUE(eventually([&] { return last("sign_in_finished").is_object(); }));
  EXPECT_EQ(last("sign_in_finished")["error"], "unavailable");
  EXPECT_EQ(state(*service), "guest");
  EXPECT_FALSE(fs::exists(service->vault().file()));
}

TEST_F(AccountFlowTest, ARefusedRefreshDuringReauthenticationEndsTheAttempt) {
  auto service = make();
  ASSERT_TRUE(service->start_sign_in(Uuid::generate_v4(), false));
  ASSERT_TRUE(reaches(*service, "signed_in"));
  fake.set_consent(fakes::Consent::ignore);
  ASSERT_TRUE(service->start_sign_in(Uuid::generate_v4(), true));
  fake.revoke_refresh_tokens();
  EXPECT_EQ(service->refresh_id_token(who(), generation(*service), true).error(), SignInError::reauth_required);
  EXPECT_EQ(state(*service), "reauth_required");
  EXPECT_EQ(last("sign_in_finished")["error"], "reauth_required");
  // The page can start the next re-authentication at once.
  fake.set_consent(fakes::Consent::approve);
  ASSERT_TRUE(service->start_sign_in(Uuid::generate_v4(), true));
  ASSERT_TRUE(reaches(*service, "signed_in"));
}

TEST_F(AccountFlowTest, ASignOutWhoseVaultStaysSaysSo) {
  auto service = make();
  ASSERT_TRUE(service->start_sign_in(Uuid::generate_v4(), false));
  ASSERT_TRUE(reaches(*service, "signed_in"));
  // A folder in the file's place cannot be removed as a file.
  fs::remove(service->vault().file());
  fs::create_directories(service->vault().file() / "x");
  auto out = service->sign_out();
  EXPECT_TRUE(out.vault_failed);
  EXPECT_EQ(state(*service), "guest");
  // Once the way is clear, signing out again removes it.
  fs::remove_all(service->vault().file());
  EXPECT_FALSE(service->sign_out().vault_failed);
}

TEST_F(AccountFlowTest, CleanUpRevokesDeletesAndWaitsForAFreshSignIn) {
  auto service = make();
  auto sign_in = [&] {
    ASSERT_TRUE(service->start_sign_in(Uuid::generate_v4(), false));
    ASSERT_TRUE(reaches(*service, "signed_in"));
  };
  sign_in();
  // Signing out every device: revoked at the service, then this device signs out.
  auto revoke = service->account_sensitive_action(
      Uuid::generate_v4(), {CleanupAction::Kind::revoke_sessions, {}, false, {}}, LocalCopy::leave);
  ASSERT_TRUE(revoke);
  ASSERT_TRUE(eventually([&] { return task_states(*revoke).size() == 2; }));
  EXPECT_EQ(task_states(*revoke), (std::vector<std::string>{"sending", "completed"}));
  EXPECT_TRUE(reaches(*service, "guest"));

  // Deleting cloud data: the request lists each category once, in the fixed order; the job file
  // stays, and a completed job is not listed.
  sign_in();
  auto deletion = service->account_sensitive_action(
      Uuid::generate_v4(), {CleanupAction::Kind::delete_cloud, {"transcripts", "settings", "transcripts"}, true, {}},
      LocalCopy::leave);
  ASSERT_TRUE(deletion);
  ASSERT_TRUE(eventually([&] {
    auto s = task_states(*deletion);
    return !s.empty() && s.back() == "completed";
  }));
  EXPECT_EQ(task_states(*deletion), (std::vector<std::string>{"sending", "pending", "completed"}));
  std::string sent;
  for (const auto& r : fake.requests())
    if (r.path == "/v1/cleanup") sent = r.body;
  auto body = json::Value::parse(sent);
  EXPECT_EQ(body["scope"]["categories"], json::Value::parse(R"(["settings","transcripts"])"));
  EXPECT_EQ(body["effect"], "everywhere");
  EXPECT_EQ(body["account_epoch"], 1);  // the store has no account document yet
  EXPECT_EQ(service->unfinished_tasks(), json::Value::array());
  EXPECT_EQ(state(*service), "signed_in");

  // A sign-in older than four minutes asks Google first. Cancelling that sign-in ends the job too,
  // so the next action is not refused.
  service->sign_out();
  fake.set_auth_age(1000);
  sign_in();
  fake.set_consent(fakes::Consent::ignore);
  auto attempt = Uuid::generate_v4();
  auto waiting = service->account_sensitive_action(attempt, {CleanupAction::Kind::delete_account, {}, false, {}},
                                                   LocalCopy::leave);
  ASSERT_TRUE(waiting);
  EXPECT_EQ(state(*service), "signing_in");
  EXPECT_EQ(task_states(*waiting), (std::vector<std::string>{"reauthenticating"}));
  service->cancel_sign_in(attempt);
  EXPECT_EQ(task_states(*waiting), (std::vector<std::string>{"reauthenticating", "failed:cancelled"}));
  auto next = service->account_sensitive_action(Uuid::generate_v4(),
                                                {CleanupAction::Kind::delete_account, {}, false, {}}, LocalCopy::leave);
  ASSERT_TRUE(next);
  // Signing out ends the job that waits.
  service->sign_out();
  EXPECT_EQ(task_states(*next), (std::vector<std::string>{"reauthenticating", "failed:cancelled"}));
}

TEST_F(AccountFlowTest, TheDocumentClientBelongsToItsSignIn) {
  fakes::DocumentStoreFake store{{"fake-project", [this](std::string_view t) { return fake.token_uid(t); }}};
  document_store = store.base_url();
  documents = document_store_port();  // the service's own client
  auto service = make();
  ASSERT_TRUE(service);
  EXPECT_EQ(authorized_document_client(*service, *documents).error(), "not_signed_in");
  ASSERT_TRUE(service->start_sign_in(Uuid::generate_v4(), false));
  ASSERT_TRUE(reaches(*service, "signed_in"));

  auto remote = authorized_document_client(*service, *documents);
  ASSERT_TRUE(remote) << remote.error();
  EXPECT_EQ(remote->account.identity, who());
  auto created = remote->remote->write_consent();
  ASSERT_TRUE(created);
  EXPECT_EQ(created->consent.binding.uid, "fake-uid-1");
  EXPECT_TRUE(store.document(store.documents_root() + "/users/fake-uid-1"));

  // After sign-out the client sends nothing more.
  service->sign_out();
  auto sent = store.count(fakes::DocumentOperation::any);
  EXPECT_EQ(remote->remote->get_account_document().error(), api::account_sync::RemoteError::superseded);
  EXPECT_EQ(store.count(fakes::DocumentOperation::any), sent);
}

}  // namespace
}  // namespace quorin::desktop::testing
