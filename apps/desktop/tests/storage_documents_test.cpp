// The shell's atomic JSON write, the capture documents' reading rules and the default data root.
#include "storage/atomic_json.h"
#include "storage_test_support.h"

namespace quorin::desktop::storage::testing {
namespace {

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AtomicJsonTest, ReplacesWholeDocumentsCompactly) {
  quorin::testing::TempDir dir;
  const fs::path target = dir / "doc.json";
  ASSERT_TRUE(write_json_atomic(target, json::Value::object()));
  EXPECT_EQ(read_text(target), "{}");
  ASSERT_TRUE(write_json_atomic(target, json::Value{{"a", 1}, {"b", {true, nullptr}}}));
  EXPECT_EQ(read_text(target), R"({"a":1,"b":[true,null]})");
  PreparedStamp stamp{80, 0, false};
  ASSERT_TRUE(write_json_atomic(target, stamp));
  EXPECT_EQ(read_text(target), R"({"source_bytes":80,"pcm_bytes":0,"complete":false})");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"doc.json"});
  EXPECT_EQ(std::filesystem::status(target).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(AtomicJsonTest, FailuresLeaveTheTargetAndNoTemporaryFile) {
  quorin::testing::TempDir dir;
  const std::string failed = "Recording storage failed; saved audio is retained.";
  // No folder: nothing is created.
  auto no_folder = write_json_atomic(dir / "absent" / "doc.json", json::Value::object());
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), failed);
  EXPECT_FALSE(fs::exists(dir / "absent"));
  // A refused move: the target is a folder with something in it.
  fs::create_directories(dir / "busy.json" / "inside");
  auto refused = write_json_atomic(dir / "busy.json", json::Value::object());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), failed);
  EXPECT_TRUE(fs::exists(dir / "busy.json" / "inside"));
  // A document that cannot be serialised (not UTF-8).
  write_text(dir / "kept.json", "{\"old\":1}");
  auto bad = write_json_atomic(dir / "kept.json", json::Value("\xff\xfe"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(read_text(dir / "kept.json"), "{\"old\":1}");
  EXPECT_FALSE(write_json_atomic(fs::path(), json::Value::object()));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"busy.json", "kept.json"}));
}

TEST(AtomicJsonTest, TemporaryNameKeepsTheStem) {
  struct Case {
    const char* target;
    const char* prefix;
  };
  for (auto c : {Case{"recording.json", "recording."}, Case{"prepared.json", "prepared."}, Case{"a.b.json", "a.b."},
                 Case{"plain", "plain."}}) {
    std::string name = api::temporary_path_for(fs::path("/x") / c.target).filename().string();
    ASSERT_TRUE(name.starts_with(c.prefix)) << name;
    ASSERT_TRUE(name.ends_with(".tmp")) << name;
    EXPECT_TRUE(is_canonical_uuid(name.substr(std::strlen(c.prefix), 36))) << name;
    EXPECT_EQ(name.size(), std::strlen(c.prefix) + 36 + 4) << name;
  }
}

TEST(AtomicJsonTest, RelativeAndLongPaths) {
  quorin::testing::TempDir dir;
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  auto relative = write_json_atomic(fs::path("rel.json"), json::Value::array());
  fs::current_path(before);
  ASSERT_TRUE(relative);
  EXPECT_EQ(read_text(dir / "rel.json"), "[]");

  fs::path deep = dir.path();
  for (int i = 0; i < 4; ++i) deep /= std::string(100, char('a' + i));
  fs::create_directories(deep);
  ASSERT_GT(deep.string().size(), 260u);
  ASSERT_TRUE(write_json_atomic(deep / "long.json", json::Value(1)));
  ASSERT_TRUE(write_json_atomic(deep / "long.json", json::Value(2)));
  EXPECT_EQ(read_text(deep / "long.json"), "2");
}

std::string record_text(std::string_view members) { return "{" + std::string(members) + "}"; }

TEST_F(CaptureStoreTest, RecordingDocumentReadingRules) {
  const std::string id = kFirst.str();
  const std::string base =
      R"("id":")" + id +
      R"(","created_at_ms":5,"input_language":"he","duration_ms":1000,"byte_length":192080,"mime_type":"audio/wav","capture_state":"complete","chunk_count":3)";
  struct Case {
    const char* name;
    std::string text;
    bool loads;
  };
  const Case cases[] = {
      {"as written", record_text(base + R"(,"sample_rate":48000,"channels":2)"), true},
      {"other order",
       R"({"chunk_count":3,"capture_state":"complete","mime_type":"audio/wav","byte_length":192080,"duration_ms":1000,"input_language":"he","created_at_ms":5,"id":")" +
           id + R"(","channels":2,"sample_rate":48000})",
       true},
      {"extra member", record_text(base + R"(,"sample_rate":48000,"channels":2,"note":{"x":[1]})"), true},
      {"null channels", record_text(base + R"(,"sample_rate":48000,"channels":null)"), true},
      {"no optionals", record_text(base), true},
      {"braced id", record_text(base).replace(7, 36, "{" + kFirst.str() + "}"), true},
      {"urn id", record_text(base).replace(7, 36, "urn:uuid:" + kFirst.str()), true},
      {"upper case id", record_text(base).replace(7, 36, "0B9D7A7E1C1A4A559A0E6C2D3F4E5A61"), true},
      {"no chunk_count", record_text(base.substr(0, base.find(R"(,"chunk_count")"))), false},
      {"id twice", record_text(base + R"(,"id":")" + id + "\""), false},
      {"bad id", record_text(base).replace(7, 36, "not-a-uuid"), false},
      {"channels too wide", record_text(base + R"(,"channels":65536)"), false},
      {"sample_rate too wide", record_text(base + R"(,"sample_rate":4294967296)"), false},
      {"negative length", record_text(base).replace(record_text(base).find("192080"), 6, "-1"), false},
      {"fractional count", record_text(base).replace(record_text(base).find("\"chunk_count\":3") + 14, 1, "3.0"),
       false},
      {"state not text", record_text(base).replace(record_text(base).find("\"complete\""), 10, "1"), false},
      {"array", "[]", false},
  };
  { auto files = create(kFirst); }
  for (const auto& c : cases) {
    fs::create_directories(folder(kFirst));  // a refused record sets the folder aside
    write_text(folder(kFirst) / "recording.json", c.text);
    auto loaded = load_recording(store(), kFirst, true);
    ASSERT_EQ(loaded.has_value(), c.loads) << c.name << ": " << c.text;
    if (!c.loads) {
      EXPECT_EQ(loaded.error(), "Recording storage failed; saved audio is retained.") << c.name;
      continue;
    }
    ASSERT_TRUE(*loaded) << c.name;
    EXPECT_EQ((*loaded)->id, kFirst) << c.name;
    EXPECT_EQ((*loaded)->byte_length, 192080u) << c.name;
    // The same record read from an already parsed value, and written back in canonical form.
    auto value = json::parse_strict(c.text);
    ASSERT_TRUE(value);
    auto from_value = Recording::from_json(*value);
    ASSERT_TRUE(from_value) << c.name;
    EXPECT_EQ(*from_value, **loaded) << c.name;
    EXPECT_EQ(Recording::from_json((*loaded)->to_json()), **loaded) << c.name;
  }
  fs::create_directories(folder(kFirst));
  write_text(folder(kFirst) / "recording.json", record_text(base + R"(,"channels":null)"));
  Recording r = record(kFirst);
  EXPECT_EQ(to_json_text(r), record_text(base));
  fs::remove(folder(kFirst) / "recording.json");
  auto absent = load_recording(store(), kFirst, false);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
}

TEST(PreparedStampTest, ReadingRules) {
  struct Case {
    const char* text;
    bool reads;
  };
  for (auto c : {Case{R"({"complete":true,"pcm_bytes":2,"source_bytes":82,"extra":0})", true},
                 Case{R"({"source_bytes":82,"pcm_bytes":2})", false},
                 Case{R"({"source_bytes":82,"pcm_bytes":2,"complete":1})", false},
                 Case{R"({"source_bytes":82,"pcm_bytes":-2,"complete":true})", false}}) {
    auto value = json::parse_strict(c.text);
    ASSERT_TRUE(value);
    EXPECT_EQ(PreparedStamp::from_json(*value).has_value(), c.reads) << c.text;
  }
}

}  // namespace
}  // namespace quorin::desktop::storage::testing
