// The provider key prompt: the key goes from the protected dialog, sealed, into its key file,
// where the service finds it; the page only learns whether it was saved.
#include <gtest/gtest.h>

#include "config_support.h"
#include "jobs/service_context.h"
#include "lib/store.h"
#include "providers/keys.h"
#include "service/service.h"
#include "shell_fixture.h"

namespace quorin::desktop::testing {
namespace {

namespace fs = std::filesystem;

// A keyring that is not there: nothing can be sealed.
class NoKeyring final : public platform::SecretSealer {
 public:
  std::expected<std::string, platform::PlatformError> seal(std::string_view) override { return refusal(); }
  std::expected<std::string, platform::PlatformError> unseal(std::string_view) override { return refusal(); }

 private:
  static std::unexpected<platform::PlatformError> refusal() {
    return std::unexpected(
        platform::PlatformError{std::make_error_code(std::errc::operation_not_permitted), platform::kNoKeyringMessage});
  }
};

struct KeyFixture : ShellFixture {
  KeyFixture() { api::set_service_secret_sealer(sealer); }
  ~KeyFixture() { api::set_service_secret_sealer(nullptr); }

  platform::sim::SimAnswer prompt(std::string provider, platform::sim::SecretAnswer typed) {
    desktop.sim_dialogs().queue_secret_answer(std::move(typed));
    return call("main", "credential_prompt", R"({"provider":")" + provider + R"("})");
  }
  fs::path key_file() const { return tmp / "State" / "credentials" / "openai.cred"; }
  std::string stored_key() {
    return api::read_provider_key_file(tmp / "State" / "credentials", api::ProviderId::openai, *sealer).key;
  }

  std::shared_ptr<platform::SecretSealer> sealer = platform::memory_secret_sealer();
};

TEST(KeyPromptTest, AKeyIsStoredSealedAndTheServiceReportsTheProvider) {
  KeyFixture f;
  // No provider key but the one the prompt stores.
  api::testing::ScopedConfig folders(api::testing::Variables{{"QUORIN_DATA_DIR", (f.tmp / "Data").string()},
                                                             {"QUORIN_STATE_DIR", (f.tmp / "State").string()}});

  auto saved = f.prompt("openai", std::optional<std::string>("  sk-test-key-1234 \t"));
  ASSERT_TRUE(saved.ok) << saved.value;
  EXPECT_EQ(saved.value, R"("saved")");
  auto prompts = f.desktop.sim_dialogs().prompts();
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].title, "Velloran Dictate API key");
  EXPECT_EQ(prompts[0].message, "Enter your OpenAI API key. It will be protected for this user.");
  EXPECT_EQ(prompts[0].user_name, "OpenAI");

  auto bytes = *api::read_file(f.key_file());
  EXPECT_TRUE(bytes.starts_with(api::kKeyFileHeader));
  EXPECT_EQ(bytes.find("sk-test-key-1234"), std::string::npos);
  EXPECT_EQ(f.stored_key(), "sk-test-key-1234");  // trimmed
  EXPECT_EQ(fs::status(f.key_file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  platform::PageRequest request{"GET", "quorin://localhost/api/v1/providers", "/api/v1/providers", {}, {}, nullptr};
  auto reply = f.window("main")->spec().request_hook->serve(request);
  ASSERT_TRUE(reply);
  auto providers = json::Value::parse(reply->body);
  bool configured = false;
  for (const auto& p : providers["providers"])
    if (p["id"] == "openai") configured = p["configured"].get<bool>();
  EXPECT_TRUE(configured) << reply->body;
}

TEST(KeyPromptTest, RefusalsLeaveTheStoredKeyAsItWas) {
  KeyFixture f;
  ASSERT_EQ(f.prompt("openai", std::optional<std::string>("sk-first")).value, R"("saved")");
  const struct {
    std::string provider;
    platform::sim::SecretAnswer typed;
    std::string answer;
  } cases[] = {
      {"openai", std::optional<std::string>{}, R"("canceled")"},
      {"openai", std::optional<std::string>("bad\x01key"), "Invalid API key."},
      {"openai", std::optional<std::string>(std::string(513, 'k')), "Invalid API key."},
      {"openai", std::optional<std::string>("\xff\xfe"), "Invalid API key."},
      {"openai", std::unexpected(std::string("no display")), "Native credential dialog failed."},
      {"local", std::optional<std::string>("sk-x"), "Unknown provider."},
      {"OpenAI", std::optional<std::string>("sk-x"), "Unknown provider."},
  };
  for (const auto& c : cases) {
    auto answer = f.prompt(c.provider, c.typed);
    EXPECT_EQ(answer.value, c.answer) << c.provider;
    EXPECT_EQ(f.stored_key(), "sk-first");
  }
  // An unknown provider never shows the dialog (its queued answer is still there).
  EXPECT_EQ(f.desktop.sim_dialogs().prompts().size(), 6u);
  EXPECT_EQ(f.call("overlay", "credential_prompt", R"({"provider":"openai"})").value, "Untrusted document.");
}

TEST(KeyPromptTest, WithoutAKeyringNothingIsStored) {
  KeyFixture f;
  api::set_service_secret_sealer(std::make_shared<NoKeyring>());
  EXPECT_EQ(f.prompt("gemini", std::optional<std::string>("g-key")).value, platform::kNoKeyringMessage);
  EXPECT_FALSE(fs::exists(f.tmp / "State" / "credentials" / "gemini.cred"));
}

}  // namespace
}  // namespace quorin::desktop::testing
