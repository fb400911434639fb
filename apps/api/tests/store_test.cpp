#include <fstream>

#include <gtest/gtest.h>

#include "lib/store.h"
#include "lib/uuid.h"
#include "test_support.h"

namespace quorin::api {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

using quorin::testing::write_text;

TEST(StoreTest, TemporaryNamesReplaceTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"recording.json", "recording."}, {"a.b.json", "a.b."}, {"selected", "selected."}, {".json", ".json."}};
  for (auto [target, prefix] : cases) {
    auto name = temporary_path_for(fs::path("/x") / target).filename().string();
    ASSERT_TRUE(name.starts_with(prefix)) << name;
    ASSERT_TRUE(name.ends_with(".tmp")) << name;
    EXPECT_TRUE(is_canonical_uuid(name.substr(std::string_view(prefix).size(), 36))) << name;
    EXPECT_EQ(name.size(), std::string_view(prefix).size() + 36 + 4) << name;
  }
}

TEST(StoreTest, WriteLeavesOnlyTheCompactDocument) {
  quorin::testing::TempDir tmp;
  auto target = tmp / "recording.json";
  ASSERT_TRUE(write_store_json(target, json::Value{{"b", 1}, {"a", "x"}}));
  ASSERT_TRUE(write_store_text(target, R"({"id":"x","n":2})"));
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"recording.json"});
  EXPECT_EQ(*read_file(target), R"({"id":"x","n":2})");
  EXPECT_EQ(std::filesystem::status(target).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(StoreTest, MissingFolderIsTheStorageErrorAndIsNotCreated) {
  quorin::testing::TempDir tmp;
  auto r = write_store_text(tmp / "absent" / "x.json", "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), storage_error());
  EXPECT_FALSE(fs::exists(tmp / "absent"));
}

TEST(StoreTest, FailedRenameKeepsOldTargetAndTheCompleteTemporary) {
  quorin::testing::TempDir tmp;
  auto target = tmp / "doc.json";
  fs::create_directory(target);  // a folder in the way makes the rename fail
  auto r = write_store_text(target, R"({"v":2})");
  ASSERT_FALSE(r);
  auto names = names_in(tmp.path());
  ASSERT_EQ(names.size(), 2u);
  auto tmp_name = names[0] == "doc.json" ? names[1] : names[0];
  EXPECT_EQ(*read_file(tmp / tmp_name), R"({"v":2})");
  fs::remove(target);
  EXPECT_TRUE(write_store_text(target, R"({"v":3})"));
}

TEST(StoreTest, EnsureDirCreatesAncestorsAndRefusesAFileInTheWay) {
  quorin::testing::TempDir tmp;
  EXPECT_TRUE(ensure_store_dir(tmp / "a" / "b"));
  EXPECT_TRUE(ensure_store_dir(tmp / "a" / "b"));
  write_text(tmp / "file", "x");
  EXPECT_FALSE(ensure_store_dir(tmp / "file" / "c"));
}

TEST(StoreTest, ReadingIsStrictAndAlwaysTheOneSentence) {
  quorin::testing::TempDir tmp;
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {R"({"a":1})", true},  {"{\"a\":1}\r\n", true},   {"{\"a\":1}  ", true},
      {"{\"a\":1}x", false}, {"\xEF\xBB\xBF{}", false}, {R"({"a":1,"a":1})", false},
  };
  for (const auto& c : cases) {
    write_text(tmp / "d.json", c.text);
    auto r = read_store_json(tmp / "d.json");
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    if (!r) {
      EXPECT_EQ(r.error().message, kStorageFailedMessage);
      EXPECT_TRUE(r.error().retryable);
    }
  }
  auto missing = read_store_json(tmp / "none.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::storage_failed);
}

}  // namespace
}  // namespace quorin::api
