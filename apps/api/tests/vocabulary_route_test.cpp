#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "lib/store.h"
#include "test_support.h"
#include "vocabulary/routes.h"

namespace quorin::api {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEmptyVocabulary = R"({"hints":[],"corrections":[],"snippets":[]})";
constexpr std::string_view kEnvelopeMessage =
    "Expected a v1 vocabulary JSON envelope within the 256 KiB request limit.";
constexpr std::string_view kStorageMessage =
    "Vocabulary storage is unavailable; previously saved settings were not intentionally removed.";

std::string envelope(std::string_view data) { return R"({"api_version":"1","data":)" + std::string(data) + "}"; }

std::string file_text(const fs::path& p) { return read_file(p).value_or("<unreadable>"); }

void write_with_folders(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class VocabularyRouteTest : public ::testing::Test {
 protected:
  VocabularyRouteTest() {
    store->path = dir.path() / "Data" / "vocabulary.json";
    store->clock = &clock;
    store->on_saved = [this] { ++saves; };
  }

  Response get() { return router.handle(Request(http::verb::get, "/api/v1/vocabulary")); }

  Response put(std::string body, std::optional<std::string> if_match = std::nullopt,
               std::string content_type = "application/json") {
    Request r(http::verb::put, "/api/v1/vocabulary", std::move(body));
    if (!content_type.empty()) r.headers.set(http::field::content_type, content_type);
    if (if_match) r.headers.set(http::field::if_match, *if_match);
    return router.handle(std::move(r));
  }

  static std::string data_of(const Response& r) {
    return json::Value::parse(r.body)["data"].dump();  // nlohmann writes compactly
  }

  const fs::path& path() const { return *store->path; }

  quorin::testing::TempDir dir;
  FakeClock clock{1'700'000'000'123};
  std::atomic<int> saves{0};
  std::shared_ptr<VocabularyStore> store = std::make_shared<VocabularyStore>();
  Router router = vocabulary_routes(store);
};

void expect_error(const Response& r, unsigned status, std::string_view code, std::string_view message, bool retryable) {
  EXPECT_EQ(r.status, status) << r.body;
  auto body = json::Value::parse(r.body);
  EXPECT_EQ(body["api_version"], "1");
  EXPECT_EQ(body["error"]["code"], code);
  EXPECT_EQ(body["error"]["message"], message);
  EXPECT_EQ(body["error"]["retryable"], retryable);
  EXPECT_EQ(r.header("etag"), "");
  EXPECT_EQ(r.header("retry-after"), "");
}

TEST_F(VocabularyRouteTest, GetWithoutAFileAnswersTheEmptyDocumentAndCreatesNothing) {
  auto r = get();
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, envelope(kEmptyVocabulary));
  EXPECT_EQ(r.header("etag"), vocabulary_etag(VocabularyDocument{}));
  EXPECT_FALSE(fs::exists(path().parent_path()));
  EXPECT_EQ(saves, 0);
}

TEST_F(VocabularyRouteTest, GetGivesIdentitiesToAnOlderPlainFileAndStoresThem) {
  write_with_folders(path(), R"({"hints":["Quorin"],"corrections":[{"from":"teh","to":"the"}],"snippets":[]})"
                             "\n");
  auto first = get();
  ASSERT_EQ(first.status, 200u) << first.body;
  auto doc = VocabularyDocument::from_json(json::Value::parse(first.body)["data"]);
  ASSERT_TRUE(doc);
  ASSERT_TRUE(doc->hints[0].id && doc->corrections[0].id);
  EXPECT_TRUE(doc->hints[0].enabled);
  EXPECT_EQ(file_text(path()), to_json_text(*doc));
  EXPECT_EQ(saves, 1);
  auto second = get();
  EXPECT_EQ(second.body, first.body);
  EXPECT_EQ(second.header("etag"), first.header("etag"));
  EXPECT_EQ(second.header("etag"), vocabulary_etag(*doc));
  EXPECT_EQ(saves, 1);
}

TEST_F(VocabularyRouteTest, GetLeavesEntriesWithoutIdentityWhenIdentitiesWouldBreakTheLimit) {
  // 32 hints of 8150 bytes: 261,706 bytes without identities, 263,114 with them.
  VocabularyDocument big;
  for (int i = 0; i < 32; ++i) big.hints.push_back({std::nullopt, std::string(8150, 'a' + i % 26), true});
  auto text = to_json_text(big);
  ASSERT_LE(text.size(), kMaxVocabularyBytes);
  write_with_folders(path(), text);
  auto r = get();
  ASSERT_EQ(r.status, 200u);
  EXPECT_TRUE(r.body == envelope(text));
  EXPECT_EQ(r.header("etag"), vocabulary_etag(big));
  EXPECT_TRUE(file_text(path()) == text);
  EXPECT_EQ(saves, 0);
}

// A damaged file is kept beside as "vocabulary.json.damaged-<ms>" and the dictionary starts empty.
TEST_F(VocabularyRouteTest, DamagedFilesAreSetAsideAndReadAsEmpty) {
  const std::string shared_id = R"({"id":"6f1c2a4e-8b3d-4c5e-9a7f-0123456789ab","text":"a","enabled":true})";
  const std::string cases[] = {
      "{not json",
      std::string(kEmptyVocabulary) + "x",
      R"({"hints":[)" + shared_id + "," + shared_id + R"(],"corrections":[],"snippets":[]})",
      std::string(kEmptyVocabulary) + std::string(kMaxVocabularyBytes + 1 - kEmptyVocabulary.size(), ' '),
  };
  for (const auto& content : cases) {
    write_with_folders(path(), content);
    auto r = get();
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, envelope(kEmptyVocabulary));
    EXPECT_FALSE(fs::exists(path()));
    auto aside = path().string() + ".damaged-" + std::to_string(clock.now_ms());
    EXPECT_EQ(file_text(aside), content);
    fs::remove(aside);
  }
  // Exactly the limit, white space after the document included, is read.
  write_with_folders(path(),
                     std::string(kEmptyVocabulary) + std::string(kMaxVocabularyBytes - kEmptyVocabulary.size(), '\n'));
  EXPECT_EQ(get().status, 200u);
  EXPECT_TRUE(fs::exists(path()));
}

TEST_F(VocabularyRouteTest, UnreadableStorageAnswers500) {
  fs::create_directories(path());  // a folder where the file should be
  expect_error(get(), 500, "storage_failed", kStorageMessage, true);
  expect_error(put(envelope(kEmptyVocabulary), vocabulary_etag(VocabularyDocument{})), 500, "storage_failed",
               kStorageMessage, true);
  expect_error(
      put(envelope(kEmptyVocabulary)), 500, "storage_failed",
      "Storage operation failed; check free space and data-directory permissions. Retained audio is not removed.",
      true);
  auto nowhere = std::make_shared<VocabularyStore>();  // no path configured
  expect_error(vocabulary_routes(nowhere).handle(Request(http::verb::get, "/api/v1/vocabulary")), 500, "storage_failed",
               kStorageMessage, true);
  EXPECT_EQ(saves, 0);
}

TEST_F(VocabularyRouteTest, PutStatusTable) {
  const std::string id = "6f1c2a4e-8b3d-4c5e-9a7f-0123456789ab";
  const std::string twice = R"({"hints":[{"id":")" + id +
                            R"(","text":"a","enabled":true}],"corrections":[],)"
                            R"("snippets":[{"id":")" +
                            id + R"(","phrase":"p","text":"t","enabled":true}]})";
  const std::string blank = R"({"hints":[{"text":" ","enabled":true}],"corrections":[],"snippets":[]})";
  const std::string empty_tag = vocabulary_etag(VocabularyDocument{});
  const std::string limits_message = vocabulary_limits_error().message;
  // A body of exactly 262,144 bytes: the envelope padded with white space.
  std::string at_limit = envelope(kEmptyVocabulary);
  at_limit += std::string(kMaxVocabularyBytes - at_limit.size(), ' ');
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> if_match;
    std::string content_type;
    unsigned status;
    std::string_view code;
    std::string_view message;
  };
  const Case cases[] = {
      {"bad If-Match before a bad body", "{", std::string("\"v1-\x01\""), "text/plain", 400, "invalid_request",
       "Invalid If-Match header."},
      {"bad If-Match before an oversized body", at_limit + " ", std::string("caf\xc3\xa9"), "application/json", 400,
       "invalid_request", "Invalid If-Match header."},
      {"oversized body", at_limit + " ", std::nullopt, "application/json", 413, "invalid_request", kEnvelopeMessage},
      {"text/plain", envelope(kEmptyVocabulary), std::nullopt, "text/plain", 400, "invalid_request", kEnvelopeMessage},
      {"no content type", envelope(kEmptyVocabulary), std::nullopt, "", 400, "invalid_request", kEnvelopeMessage},
      {"api_version 2", R"({"api_version":"2","data":)" + std::string(kEmptyVocabulary) + "}", std::nullopt,
       "application/json", 400, "invalid_request", kEnvelopeMessage},
      {"api_version as a number", R"({"api_version":1,"data":)" + std::string(kEmptyVocabulary) + "}", std::nullopt,
       "application/json", 400, "invalid_request", kEnvelopeMessage},
      {"plain-form hints", envelope(R"({"hints":["a"],"corrections":[],"snippets":[]})"), std::nullopt,
       "application/json", 400, "invalid_request", kEnvelopeMessage},
      {"bare document", std::string(kEmptyVocabulary), std::nullopt, "application/json", 400, "invalid_request",
       kEnvelopeMessage},
      {"shared identity", envelope(twice), std::nullopt, "application/json", 422, "invalid_request",
       "Each dictionary entry needs its own identity."},
      {"invalid document before a stale tag", envelope(blank), std::string("\"v1-stale\""), "application/json", 422,
       "invalid_request", limits_message},
      {"stale tag", envelope(kEmptyVocabulary), std::string("\"v1-stale\""), "application/json", 412,
       "idempotency_conflict", "The dictionary changed since it was loaded; nothing was saved."},
      {"star", envelope(kEmptyVocabulary), std::string("*"), "application/json", 412, "idempotency_conflict",
       "The dictionary changed since it was loaded; nothing was saved."},
      {"weak tag", envelope(kEmptyVocabulary), "W/" + empty_tag, "application/json", 412, "idempotency_conflict",
       "The dictionary changed since it was loaded; nothing was saved."},
      {"tag without quotes", envelope(kEmptyVocabulary), empty_tag.substr(1, empty_tag.size() - 2), "application/json",
       412, "idempotency_conflict", "The dictionary changed since it was loaded; nothing was saved."},
      {"empty If-Match", envelope(kEmptyVocabulary), std::string(), "application/json", 412, "idempotency_conflict",
       "The dictionary changed since it was loaded; nothing was saved."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error(put(c.body, c.if_match, c.content_type), c.status, c.code, c.message, false);
  }
  EXPECT_FALSE(fs::exists(path()));
  EXPECT_EQ(saves, 0);

  // The tag of the empty document is the right one while there is no file; a body of exactly
  // the limit is read; a "+json" type with parameters is JSON.
  auto created = put(at_limit, empty_tag, "application/vnd.quorin+json; charset=utf-8");
  EXPECT_EQ(created.status, 200u) << created.body;
  EXPECT_EQ(created.header("etag"), empty_tag);
  EXPECT_EQ(file_text(path()), kEmptyVocabulary);
  EXPECT_EQ(saves, 1);
}

TEST_F(VocabularyRouteTest, PutGivesIdentitiesAndRefusesAStaleWriter) {
  auto loaded = get();
  const std::string tag(loaded.header("etag"));
  auto saved = put(envelope(R"({"hints":[{"text":"Quorin","enabled":true}],"corrections":[],"snippets":[]})"), tag);
  ASSERT_EQ(saved.status, 200u) << saved.body;
  auto doc = VocabularyDocument::from_json(json::Value::parse(saved.body)["data"]);
  ASSERT_TRUE(doc && doc->hints[0].id);
  EXPECT_EQ(saved.header("etag"), vocabulary_etag(*doc));
  EXPECT_EQ(file_text(path()), to_json_text(*doc));
  auto again = get();
  EXPECT_EQ(again.header("etag"), saved.header("etag"));
  EXPECT_EQ(again.body, saved.body);

  // The page that loaded before the change may not overwrite it.
  expect_error(put(envelope(kEmptyVocabulary), tag), 412, "idempotency_conflict",
               "The dictionary changed since it was loaded; nothing was saved.", false);
  EXPECT_EQ(file_text(path()), to_json_text(*doc));
  EXPECT_EQ(saves, 1);

  // Without If-Match the replacement is unconditional; a damaged file is kept beside first.
  write_with_folders(path(), "{damaged");
  auto replaced = put(envelope(kEmptyVocabulary));
  EXPECT_EQ(replaced.status, 200u);
  EXPECT_EQ(file_text(path()), kEmptyVocabulary);
  EXPECT_EQ(file_text(path().string() + ".damaged-" + std::to_string(clock.now_ms())), "{damaged");
  EXPECT_EQ(saves, 2);
}

// Two pages that loaded the same dictionary save at once: one wins, the other is told.
TEST_F(VocabularyRouteTest, ConcurrentWritersWithTheSameTag) {
  const std::string tag(get().header("etag"));
  std::vector<unsigned> statuses(8);
  std::vector<std::thread> writers;
  for (std::size_t i = 0; i < statuses.size(); ++i)
    writers.emplace_back([&, i] {
      statuses[i] = put(envelope(R"({"hints":[{"text":"writer )" + std::to_string(i) +
                                 R"(","enabled":true}],"corrections":[],"snippets":[]})"),
                        tag)
                        .status;
    });
  for (auto& t : writers) t.join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200u), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 412u), 7);
  EXPECT_EQ(saves, 1);
}

TEST(VocabularyPath, ResolutionTable) {
  struct Case {
    const char* name;
    VocabularyPathSources sources;
    std::optional<fs::path> path;
  };
  const Case cases[] = {
      {"explicit path", {"/u/Data/vocabulary.json", "/d", "/x", "/h"}, fs::path("/u/Data/vocabulary.json")},
      {"data folder", {std::nullopt, "/d", "/x", "/h"}, fs::path("/d/vocabulary.json")},
      {"data folder with separator", {std::nullopt, "/d/", "/x", "/h"}, fs::path("/d/vocabulary.json")},
      {"XDG data home", {std::nullopt, std::nullopt, "/x", "/h"}, fs::path("/x/varnex-quorin/vocabulary.json")},
      {"home",
       {std::nullopt, std::nullopt, std::nullopt, "/h"},
       fs::path("/h/.local/share/varnex-quorin/vocabulary.json")},
      {"empty explicit path is no path", {"", "/d", "/x", "/h"}, std::nullopt},
      {"empty XDG data home is no path", {std::nullopt, std::nullopt, "", "/h"}, std::nullopt},
      {"relative data folder is no path", {std::nullopt, "data", "/x", "/h"}, std::nullopt},
      {"nothing set", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(vocabulary_path(c.sources), c.path) << c.name;
}

}  // namespace
}  // namespace quorin::api
