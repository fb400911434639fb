// Provider keys: the environment first, then the sealed key file, and where a key came from.
#include <gtest/gtest.h>

#include "config_support.h"
#include "jobs/service_context.h"
#include "providers/keys.h"
#include "recordings_support.h"
#include "service/service.h"

namespace quorin::api {
namespace {

using quorin::testing::TempDir;
using testing::ScopedConfig;
using testing::Variables;
namespace fs = std::filesystem;

TEST(ProviderKeyTest, UsableKeys) {
  struct Case {
    std::string candidate;
    std::optional<std::string> key;
  } cases[] = {
      {"sk-abc", "sk-abc"},
      {"  sk-abc \t\n", "sk-abc"},
      {"\xc2\xa0sk-abc\xe2\x80\x83", "sk-abc"},  // Unicode white space around it
      {std::string(512, 'k'), std::string(512, 'k')},
      {" " + std::string(512, 'k') + " ", std::string(512, 'k')},
      {std::string(513, 'k'), std::nullopt},
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {"sk-\xc3\xa9", std::nullopt},  // not ASCII
      {"sk\x01"
       "abc",
       std::nullopt},  // a control character
      {"sk\x7f", std::nullopt},
      {"sk\xff", std::nullopt},  // not UTF-8
      {"sk abc", "sk abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_provider_key(c.candidate), c.key) << c.candidate;
}

class KeyStoreTest : public ::testing::Test {
 protected:
  void write_key_file(ProviderId provider, std::string_view key, platform::SecretSealer& sealer) {
    testing::write_bytes(store.credentials_dir / std::string(*provider_key_file_name(provider)),
                         *seal_provider_key_file(key, sealer));
  }
  TempDir dir;
  ScopedConfig no_keys{Variables{}};
  ProviderKeyStore store{dir.path() / "credentials", platform::memory_secret_sealer(), environment_key_lookup()};
};

TEST_F(KeyStoreTest, EnvironmentFirstThenTheKeyFile) {
  EXPECT_FALSE(provider_key_env_names(store, ProviderId::openai));
  EXPECT_EQ(credential_source(store, ProviderId::openai), CredentialSource::absent);

  // A key file written after start-up is used by the next lookup.
  write_key_file(ProviderId::openai, "  sk-file  ", *store.sealer);
  auto from_file = provider_key_env_names(store, ProviderId::openai);
  ASSERT_TRUE(from_file);
  EXPECT_EQ(from_file->key, "sk-file");
  EXPECT_EQ(from_file->source, CredentialSource::protected_store);

  for (const char* unusable : {"", "   ", "sk-\xc3\xa9"}) {
    ScopedConfig env(Variables{{"OPENAI_API_KEY", unusable}});
    EXPECT_EQ(provider_key_env_names(store, ProviderId::openai)->key, "sk-file") << unusable;
  }
  ScopedConfig env(Variables{{"OPENAI_API_KEY", " sk-env "}});
  auto from_env = provider_key_env_names(store, ProviderId::openai);
  EXPECT_EQ(from_env->key, "sk-env");
  EXPECT_EQ(credential_source(store, ProviderId::openai), CredentialSource::environment);
  EXPECT_EQ(credential_source_name(CredentialSource::protected_store), "protected_store");

  // The file names and variables of the other providers.
  write_key_file(ProviderId::grok, "xai-key", *store.sealer);
  EXPECT_EQ(provider_key_env_names(store, ProviderId::grok)->key, "xai-key");
  EXPECT_TRUE(fs::exists(store.credentials_dir / "grok.cred"));
  ScopedConfig router(Variables{{"OPENROUTER_API_KEY", "or-key"}});
  EXPECT_EQ(provider_key_env_names(store, ProviderId::openrouter)->key, "or-key");
}

TEST_F(KeyStoreTest, UnreadableKeyFilesGiveNoKey) {
  auto other_user = platform::memory_secret_sealer();
  auto path = store.credentials_dir / "gemini.cred";
  auto sealed = *seal_provider_key_file("sk-gemini", *store.sealer);
  auto changed = sealed;
  changed.back() ^= 1;  // a fixed replacement byte would equal the random tag's last byte 1 time in 256
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"short", "VQCRED1"},
      {"other header", "VQCRED2\n" + sealed.substr(8)},
      {"sealed for another user", *seal_provider_key_file("sk-gemini", *other_user)},
      {"empty key", *seal_provider_key_file("  ", *store.sealer)},
      {"changed", changed},
  };
  for (const auto& c : cases) {
    testing::write_bytes(path, c.content);
    EXPECT_FALSE(provider_key_env_names(store, ProviderId::gemini)) << c.name;
    EXPECT_EQ(credential_source(store, ProviderId::gemini), CredentialSource::unreadable) << c.name;
    EXPECT_EQ(read_provider_key_file(store.credentials_dir, ProviderId::gemini, *store.sealer).state,
              KeyFileRead::State::unreadable)
        << c.name;
  }
  fs::remove(path);
  fs::create_directories(path);  // a read error other than "not found"
  EXPECT_EQ(credential_source(store, ProviderId::gemini), CredentialSource::unreadable);
  EXPECT_TRUE(fs::exists(path));  // never removed by a lookup
}

TEST_F(KeyStoreTest, LocalNeverHasAKey) {
  testing::write_bytes(store.credentials_dir / "local.cred", *seal_provider_key_file("k", *store.sealer));
  EXPECT_FALSE(provider_key_env_names(store, ProviderId::local));
  EXPECT_EQ(credential_source(store, ProviderId::local), CredentialSource::absent);
  EXPECT_FALSE(provider_key_variable(ProviderId::local));
}

TEST_F(KeyStoreTest, TheProvidersLookupUsesTheServiceContextWhenItBuilds) {
  const Variables folders{{"QUORIN_DATA_DIR", (dir.path() / "Data").string()},
                          {"QUORIN_STATE_DIR", (dir.path() / "State").string()}};
  ScopedConfig config(folders);
  set_service_secret_sealer(store.sealer);
  store.credentials_dir = dir.path() / "State" / "credentials";
  EXPECT_FALSE(provider_key(ProviderId::openai));
  write_key_file(ProviderId::openai, "sk-saved", *store.sealer);
  EXPECT_EQ(provider_key(ProviderId::openai), "sk-saved");
  auto with_key = folders;
  with_key["OPENAI_API_KEY"] = "sk-env";
  ScopedConfig env(with_key);
  EXPECT_EQ(provider_key_lookup()(ProviderId::openai), "sk-env");
}

}  // namespace
}  // namespace quorin::api
