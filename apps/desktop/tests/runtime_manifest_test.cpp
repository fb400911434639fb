#include <gtest/gtest.h>

#include <fstream>

#include "lib/crypto.h"
#include "startup/runtime_manifest.h"
#include "test_support.h"

namespace quorin::desktop {
namespace {

namespace fs = std::filesystem;

class RuntimeManifestTest : public ::testing::Test {
 protected:
  void put(const std::string& rel, const std::string& bytes) {
    fs::create_directories((tmp.path() / rel).parent_path());
    std::ofstream(tmp.path() / rel, std::ios::binary) << bytes;
  }
  std::string entry(const std::string& path, std::uint64_t bytes, const std::string& sha) {
    return R"({"path":")" + path + R"(","bytes":)" + std::to_string(bytes) + R"(,"sha256":")" + sha + R"("})";
  }
  std::string verify(const std::string& manifest, bool required = false) {
    put("runtime-manifest.json", manifest);
    auto r = verify_packaged_runtime(tmp.path(), required);
    return r ? "ok" : r.error();
  }
  quorin::testing::TempDir tmp;
};

TEST_F(RuntimeManifestTest, MissingManifestPassesOnlyInDevelopmentBuilds) {
  EXPECT_TRUE(verify_packaged_runtime(tmp.path(), false));
  auto packaged = verify_packaged_runtime(tmp.path(), true);
  ASSERT_FALSE(packaged);
  EXPECT_EQ(packaged.error(), kRuntimeFileMissing);
}

TEST_F(RuntimeManifestTest, ManifestTable) {
  put("runtime/whisper/engine", "engine bytes");
  put("notices/index.json", "{}");
  const auto sha = sha256_hex("engine bytes");
  const auto size = std::string("engine bytes").size();
  const std::string upper = [&] {
    std::string s = sha;
    for (auto& c : s) c = static_cast<char>(std::toupper(c));
    return s;
  }();
  struct Case {
    std::string manifest;
    std::string expected;
  };
  const Case cases[] = {
      {"[]", "ok"},
      {"[" + entry("runtime/whisper/engine", size, sha) + "]", "ok"},
      {"[" + entry("runtime/./whisper/engine", size, sha) + "]", "ok"},
      {R"([{"path":"runtime/whisper/engine","bytes":)" + std::to_string(size) + R"(,"sha256":")" + sha +
           R"(","extra":1}])",
       "ok"},
      {R"([["runtime/whisper/engine",)" + std::to_string(size) + R"(,")" + sha + R"("]])", "ok"},
      {R"([["runtime/whisper/engine",)" + std::to_string(size) + "]]", kManifestInvalid},
      {"[" + entry("runtime/whisper/engine", size, sha) + "] x", kManifestInvalid},
      {R"({"path":"runtime/x"})", kManifestInvalid},
      {R"([{"path":"runtime/whisper/engine","bytes":-1,"sha256":"x"}])", kManifestInvalid},
      {R"([{"path":"runtime/a","path":"runtime/b","bytes":1,"sha256":"x"}])", kManifestInvalid},
      {"[" + entry("runtime/../secret", 1, sha) + "]", kInvalidResourcePath},
      {"[" + entry("runtime\\\\..\\\\secret", 1, sha) + "]", kInvalidResourcePath},
      {"[" + entry("Runtime/whisper/engine", size, sha) + "]", kInvalidResourcePath},
      {"[" + entry("other/file", 1, sha) + "]", kInvalidResourcePath},
      {"[" + entry("runtime", 1, sha) + "]", kInvalidResourcePath},
      {"[" + entry("runtime/whisper/engine", size + 1, sha) + "]", kRuntimeFileDamaged},
      {"[" + entry("runtime/whisper/engine", size, upper) + "]", kRuntimeFileDamaged},
      {"[" + entry("runtime/whisper/engine", size, sha) + "," + entry("runtime/gone", 1, sha) + "]",
       kRuntimeFileMissing},
  };
  for (const auto& c : cases) EXPECT_EQ(verify(c.manifest, true), c.expected) << c.manifest;
}

TEST_F(RuntimeManifestTest, UnreadableManifestIsReported) {
  fs::create_directories(tmp.path() / "runtime-manifest.json");
  auto r = verify_packaged_runtime(tmp.path(), false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kManifestUnreadable);
}

TEST_F(RuntimeManifestTest, FileDigestCoversEveryChunk) {
  std::string big(3 * (1 << 20) + 17, 'q');
  put("runtime/big", big);
  auto digest = sha256_file(tmp.path() / "runtime/big");
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->bytes, big.size());
  EXPECT_EQ(digest->sha256, sha256_hex(big));
}

}  // namespace
}  // namespace quorin::desktop
