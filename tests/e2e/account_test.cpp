// Sign-in in the real program against the sign-in fake, with a fake browser as the desktop's
// opener: sign in, restart with the session restored from the sealed vault and refreshed, a
// refused refresh that asks for a new sign-in, and sign-out.
#include <cstdlib>

#include "identity_fake.h"
#include "lib/store.h"
#include "program.h"

namespace quorin::e2e {
namespace {

constexpr const char* kClientId = "123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com";

// The page's helpers: the snapshot, and a wait until the state leaves `from`.
constexpr const char* kHelpers = R"JS(
    const events = [];
    bridge.listen('quorin-account', (e) => events.push(typeof e === 'string' ? JSON.parse(e) : e));
    const snapshot = async () => (await call('account_snapshot')).value;
    const settle = async (done) => {
      const until = Date.now() + 90000;
      let s = await snapshot();
      while (Date.now() < until && !done(s)) { await sleep(200); s = await snapshot(); }
      return s;
    };
    const types = () => events.map((e) => e.type);
)JS";

class AccountProgramTest : public PageScriptTest {
 protected:
  json::Value run(const std::string& body) {
    auto env = fake.environment(kClientId);
    env.push_back(std::string("PATH=") + QUORIN_FAKE_BROWSER_DIR + ":" + std::getenv("PATH"));
    return run_page_script(std::string(kHelpers) + body, {}, env);
  }
  fs::path vault() const { return root / "State" / "account" / "google-session.bin"; }

  // ID tokens that outlive the test: a restart keeps none, so only its restore refreshes, and the
  // background sync's passes reuse the token they find.
  fakes::IdentityFake fake{fakes::IdentityFakeOptions{.id_token_seconds = 3600, .rotate_refresh_tokens = true}};
};

TEST_F(AccountProgramTest, SignInRestoreRefreshReauthenticateAndSignOut) {
  // Sign in: the browser returns to the loopback page, and the session is saved sealed.
  auto first = run(R"JS(
    result.before = await snapshot();
    result.started = await call('account_sign_in', { attemptId: crypto.randomUUID() });
    result.after = await settle((s) => s.state !== 'signing_in' && s.state !== 'guest');
    result.types = types();
  )JS");
  EXPECT_EQ(first["before"]["state"], "guest") << first.dump();
  EXPECT_EQ(first["before"]["availability"], "ready");
  EXPECT_TRUE(first["started"]["ok"].get<bool>()) << first.dump();
  ASSERT_EQ(first["after"]["state"], "signed_in") << first.dump();
  EXPECT_EQ(first["after"]["display"]["email"], "ada@example.test");
  auto seen = [](const json::Value& types, const char* type) {
    return std::find(types.begin(), types.end(), type) != types.end();
  };
  EXPECT_TRUE(seen(first["types"], "sign_in_started") && seen(first["types"], "sign_in_finished")) << first.dump();
  EXPECT_EQ(fake.count("/o/oauth2/v2/auth"), 1u);
  EXPECT_EQ(fake.count("/token"), 1u);
  EXPECT_EQ(fake.count("/v1/accounts:signInWithIdp"), 1u);

  // The vault file holds no token text.
  auto sealed = api::read_file(vault());
  ASSERT_TRUE(sealed);
  EXPECT_TRUE(sealed->starts_with(std::string_view("VQACCT1\n", 8)));
  for (const auto& token : fake.refresh_tokens()) EXPECT_EQ(sealed->find(token), std::string::npos);
  for (const auto& token : fake.id_tokens()) EXPECT_EQ(sealed->find(token.substr(0, 40)), std::string::npos);
  EXPECT_EQ(sealed->find("fake-uid-1"), std::string::npos);

  // A restart restores the session from the vault, and its refresh gets a new ID token (the fake
  // answers a new refresh token, which the vault takes).
  // The restore and its refresh run while the program starts, before the page listens.
  auto restarted = run(R"JS(
    result.after = await settle((s) => s.state === 'signed_in');
    await sleep(2000);
    result.later = await snapshot();
  )JS");
  EXPECT_EQ(restarted["after"]["state"], "signed_in") << restarted.dump();
  EXPECT_EQ(restarted["later"]["state"], "signed_in") << restarted.dump();
  // The restore's confirming refresh, and the background sync's first pass when it comes before.
  const auto refreshed = fake.count("/v1/token");
  EXPECT_GE(refreshed, 1u);
  ASSERT_EQ(fake.refresh_tokens().size(), refreshed + 1);
  auto resealed = api::read_file(vault());
  ASSERT_TRUE(resealed);
  EXPECT_NE(*resealed, *sealed);
  EXPECT_EQ(resealed->find(fake.refresh_tokens()[1]), std::string::npos);

  // The account's sessions are revoked elsewhere: the next start's refresh is refused, the page
  // is asked to sign in again, and a new sign-in brings the account back.
  fake.revoke_refresh_tokens();
  auto refused = run(R"JS(
    result.refused = await settle((s) => s.state === 'reauth_required');
    result.again = await call('account_reauthenticate', { attemptId: crypto.randomUUID() });
    result.after = await settle((s) => s.state === 'signed_in');
    result.signed_out = await call('account_sign_out', {});
    result.guest = await snapshot();
  )JS");
  EXPECT_EQ(refused["refused"]["state"], "reauth_required") << refused.dump();
  EXPECT_EQ(refused["refused"]["display"]["email"], "ada@example.test");
  EXPECT_EQ(refused["refused"]["generation"], 2) << refused.dump();
  EXPECT_GT(fake.count("/v1/token"), refreshed);
  EXPECT_TRUE(refused["again"]["ok"].get<bool>()) << refused.dump();
  EXPECT_EQ(refused["after"]["state"], "signed_in") << refused.dump();
  EXPECT_TRUE(refused["signed_out"]["ok"].get<bool>()) << refused.dump();
  EXPECT_EQ(refused["guest"]["state"], "guest");
  EXPECT_FALSE(fs::exists(vault()));

  // Signed out stays signed out.
  auto last = run(R"JS(
    await sleep(1000);
    result.after = await snapshot();
  )JS");
  EXPECT_EQ(last["after"]["state"], "guest") << last.dump();
}

}  // namespace
}  // namespace quorin::e2e
