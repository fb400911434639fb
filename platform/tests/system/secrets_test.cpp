#include <gtest/gtest.h>

#include <cstdlib>

#include "quorin/platform/secrets.h"
#include "test_support.h"

namespace quorin::platform {
namespace {

TEST(MemorySealerTest, OpensOnlyItsOwnUnchangedBlobs) {
  auto sealer = memory_secret_sealer();
  auto other = memory_secret_sealer();
  for (const std::string& text : {std::string(), std::string("sk-test-123"), std::string(4096, 'k')}) {
    auto sealed = sealer->seal(text);
    ASSERT_TRUE(sealed) << sealed.error().text;
    if (!text.empty()) {
      EXPECT_EQ(sealed->find(text), std::string::npos);
    }
    EXPECT_EQ(sealer->unseal(*sealed).value(), text);
    EXPECT_NE(*sealer->seal(text), *sealed);  // a fresh nonce each time
    auto foreign = other->unseal(*sealed);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().text, kSealedSecretRefusal);
    for (std::size_t at : {std::size_t{0}, std::size_t{5}, sealed->size() - 1}) {
      auto changed = *sealed;
      changed[at] = static_cast<char>(changed[at] ^ 0x20);
      EXPECT_FALSE(sealer->unseal(changed)) << at;
    }
  }
  EXPECT_FALSE(sealer->unseal(""));
  EXPECT_FALSE(sealer->unseal("short"));
}

TEST(KeyringSealerTest, WithoutAKeyringEverythingFailsClosed) {
  testing::TempDir dir;
  testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string());
  testing::ScopedEnv display("DISPLAY", std::nullopt);
  if (std::getenv("QUORIN_KEYRING_TEST")) GTEST_SKIP() << "a keyring is running for this process";
  auto sealer = keyring_secret_sealer();
  auto sealed = sealer->seal("sk-test");
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error().text, kNoKeyringMessage);
  auto opened = sealer->unseal(*memory_secret_sealer()->seal("sk-test"));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text, kNoKeyringMessage);
}

// Runs against a real keyring daemon (the keyring_sealer test starts one in a private session).
TEST(KeyringSealerTest, SealsUnderOneKeptMasterKey) {
  if (!std::getenv("QUORIN_KEYRING_TEST")) GTEST_SKIP() << "needs a running, unlocked keyring";
  auto first = keyring_secret_sealer();
  auto sealed = first->seal("sk-live-key");
  ASSERT_TRUE(sealed) << sealed.error().text;
  // Another sealer (as after a restart) finds the same master key.
  auto again = keyring_secret_sealer();
  EXPECT_EQ(again->unseal(*sealed).value(), "sk-live-key");
  EXPECT_EQ(again->unseal(*again->seal("second")).value(), "second");
  EXPECT_EQ(first->unseal(*again->seal("third")).value(), "third");
  EXPECT_FALSE(again->unseal(*memory_secret_sealer()->seal("sk-live-key")));
}

}  // namespace
}  // namespace quorin::platform
