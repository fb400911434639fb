#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "latency/registry.h"
#include "lib/store.h"
#include "test_support.h"

namespace quorin::api {
namespace {

namespace fs = std::filesystem;
const std::string kDigest(64, 'a');

LatencyRecord make_record(const Uuid& recording, const Uuid& attempt, std::uint64_t provider_attempt = 1,
                          LatencyOutcome outcome = LatencyOutcome::pending) {
  LatencyRecord r;
  r.recording_id = recording;
  r.attempt_id = attempt;
  r.provider_attempt = provider_attempt;
  r.provider = ProviderId::local;
  r.model_sha256 = kDigest;
  r.outcome = outcome;
  return r;
}

class LatencyFileTest : public ::testing::Test {
 protected:
  quorin::testing::TempDir dir;
  fs::path path = dir / "latency.json";
  LatencyRegistry latency;

  // The file as it stands once the changes given so far are written.
  void write_text(const std::string& text) {
    latency.drain_writes();
    std::ofstream(path, std::ios::binary) << text;
  }
  std::string file_text() {
    latency.drain_writes();
    return read_file(path).value_or("<none>");
  }
  std::vector<fs::path> damaged_copies() {
    latency.drain_writes();
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().starts_with("latency.json.damaged-")) out.push_back(e.path());
    return out;
  }
};

TEST_F(LatencyFileTest, RecordIsWrittenCompactInKeyAndStageOrder) {
  auto r = make_record(Uuid::parse("11111111-2222-4333-8444-555555555555").value(),
                       Uuid::parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee").value());
  r.stages_ms[static_cast<std::size_t>(LatencyStage::queue)] = 12;
  r.stages_ms[static_cast<std::size_t>(LatencyStage::capture_readiness)] = 3;
  r.stage_outcomes[static_cast<std::size_t>(LatencyStage::cleanup)] = LatencyOutcome::failed;
  ASSERT_TRUE(latency.write_file(path, {r}));
  EXPECT_EQ(file_text(),
            R"({"records":[{"recording_id":"11111111-2222-4333-8444-555555555555",)"
            R"("attempt_id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","retry_of":null,"provider_attempt":1,)"
            R"("platform":"linux","provider":"local","model_sha256":")" +
                kDigest +
                R"(","mode":"regular","warm":"unknown","measurement":"unclassified","outcome":"pending",)"
                R"("stages_ms":{"capture_readiness":3,"queue":12},"stage_outcomes":{"cleanup":"failed"}}]})");
  EXPECT_EQ(latency.read_records(path), std::vector<LatencyRecord>{r});
  // Only the file itself is left: the temporary was renamed over it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST_F(LatencyFileTest, ReadingIsStrictAndAnyFaultEmptiesTheWholeFile) {
  auto base = json::Value::parse(latency_export_json({make_record(Uuid::generate_v4(), Uuid::generate_v4())}));
  auto with = [&](auto change) {
    auto doc = base;
    change(doc["records"][0]);
    return doc.dump();
  };
  struct Case {
    std::string name;
    std::string text;
    bool readable;
  } cases[] = {
      {"valid", base.dump(), true},
      {"upper-case digest", with([](auto& r) { r["model_sha256"] = std::string(64, 'F'); }), true},
      {"retry_of missing", with([](auto& r) { r.erase("retry_of"); }), true},
      {"platform windows", with([](auto& r) { r["platform"] = "windows"; }), true},
      {"digest of 63", with([](auto& r) { r["model_sha256"] = std::string(63, 'a'); }), false},
      {"digest of 65", with([](auto& r) { r["model_sha256"] = std::string(65, 'a'); }), false},
      {"digest not hex", with([](auto& r) { r["model_sha256"] = std::string(63, 'a') + "g"; }), false},
      {"provider_attempt 4", with([](auto& r) { r["provider_attempt"] = 4; }), false},
      {"negative number", with([](auto& r) { r["provider_attempt"] = -1; }), false},
      {"stage over 7 days", with([](auto& r) { r["stages_ms"]["queue"] = 604'800'001; }), false},
      {"fractional stage", with([](auto& r) { r["stages_ms"]["queue"] = 1.5; }), false},
      {"unknown stage", with([](auto& r) { r["stages_ms"]["typing"] = 1; }), false},
      {"unknown outcome", with([](auto& r) { r["stage_outcomes"]["asr"] = "done"; }), false},
      {"unknown platform", with([](auto& r) { r["platform"] = "plan9"; }), false},
      {"extra key", with([](auto& r) { r["note"] = 1; }), false},
      {"no stage_outcomes", with([](auto& r) { r.erase("stage_outcomes"); }), false},
      {"attempt_id not a uuid", with([](auto& r) { r["attempt_id"] = "x"; }), false},
      {"record key twice",
       R"({"records":[)" + base["records"][0].dump().substr(0, base["records"][0].dump().size() - 1) +
           R"(,"mode":"super"}]})",
       false},
      {"other top key", R"({"records":[],"more":1})", false},
      {"no records", R"({})", false},
      {"text after", base.dump() + "x", false},
      {"byte-order mark", "\xEF\xBB\xBF" + base.dump(), false},
      {"not json", "{", false},
  };
  for (const auto& c : cases) {
    write_text(c.text);
    EXPECT_EQ(latency.read_records(path).size(), c.readable ? 1u : 0u) << c.name;
  }
}

TEST_F(LatencyFileTest, RetryOfAndRepeatedStagesReadAsSpecified) {
  auto r = make_record(Uuid::generate_v4(), Uuid::generate_v4());
  auto text = latency_export_json({r});
  auto at = text.find(R"("stages_ms":{})");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 14, R"("stages_ms":{"queue":5,"queue":7})");
  text.replace(text.find(R"("retry_of":null,)"), 16, "");
  write_text(text);
  auto records = latency.read_records(path);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].stages_ms[static_cast<std::size_t>(LatencyStage::queue)], 7u);
  EXPECT_FALSE(records[0].retry_of);
  ASSERT_TRUE(latency.write_file(path, records));
  EXPECT_NE(file_text().find(R"("retry_of":null)"), std::string::npos);
  EXPECT_NE(file_text().find(R"("stages_ms":{"queue":7})"), std::string::npos);
}

TEST_F(LatencyFileTest, SizeAndCountLimits) {
  std::vector<LatencyRecord> many;
  for (int i = 0; i < 257; ++i) many.push_back(make_record(Uuid::generate_v4(), Uuid::generate_v4()));
  ASSERT_TRUE(latency.write_file(path, many));
  EXPECT_TRUE(latency.read_records(path).empty());
  many.pop_back();
  ASSERT_TRUE(latency.write_file(path, many));
  EXPECT_EQ(latency.read_records(path).size(), 256u);

  // Exactly 2 MiB is read (white space pads it); one byte more counts as empty.
  auto text = latency_export_json({make_record(Uuid::generate_v4(), Uuid::generate_v4())});
  write_text(text + std::string(kMaxLatencyFileBytes - text.size(), ' '));
  EXPECT_EQ(latency.read_records(path).size(), 1u);
  write_text(text + std::string(kMaxLatencyFileBytes - text.size() + 1, ' '));
  EXPECT_TRUE(latency.read_records(path).empty());

  // A text over the limit is not written, and that is no failure.
  ASSERT_TRUE(latency.write_file(path, {}));
  std::vector<LatencyRecord> huge(1, make_record(Uuid::generate_v4(), Uuid::generate_v4()));
  huge[0].model_sha256 = std::string(kMaxLatencyFileBytes, 'a');
  EXPECT_TRUE(latency.write_file(path, huge));
  EXPECT_EQ(file_text(), R"({"records":[]})");
}

TEST_F(LatencyFileTest, ReadsFollowChangesMadeBehindTheWriter) {
  auto first = make_record(Uuid::generate_v4(), Uuid::generate_v4());
  auto second = make_record(Uuid::generate_v4(), Uuid::generate_v4());
  ASSERT_TRUE(latency.write_file(path, {first}));
  EXPECT_EQ(latency.read_records(path), std::vector<LatencyRecord>{first});
  // Replaced by another program with a document of the same length.
  auto other = dir / "other.json";
  std::ofstream(other, std::ios::binary) << latency_export_json({second});
  fs::rename(other, path);
  EXPECT_EQ(latency.read_records(path), std::vector<LatencyRecord>{second});
  write_text("{");
  EXPECT_TRUE(latency.read_records(path).empty());
}

TEST_F(LatencyFileTest, RecordLatencyStageChangesOnlyTheNewestRecordOfTheAttempt) {
  Uuid recording = Uuid::generate_v4(), job = Uuid::generate_v4();
  Uuid absent = Uuid::generate_v4();
  latency.record_stage(path, absent, ModeKind::super, LatencyStage::cleanup, 5, LatencyOutcome::succeeded);
  EXPECT_FALSE(fs::exists(path));  // nothing found, nothing written

  ASSERT_TRUE(latency.write_file(path, {make_record(recording, job, 1), make_record(recording, job, 2)}));
  latency.record_stage(path, job, ModeKind::super, LatencyStage::cleanup, 604'800'001, LatencyOutcome::failed);
  EXPECT_EQ(latency.read_records(path)[1].mode, ModeKind::regular);

  latency.record_stage(path, job, ModeKind::super, LatencyStage::cleanup, 604'800'000, LatencyOutcome::succeeded);
  auto records = latency.read_records(path);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], make_record(recording, job, 1));
  EXPECT_EQ(records[1].mode, ModeKind::super);
  EXPECT_EQ(records[1].stages_ms[static_cast<std::size_t>(LatencyStage::cleanup)], 604'800'000u);
  EXPECT_EQ(records[1].stage_outcomes[static_cast<std::size_t>(LatencyStage::cleanup)], LatencyOutcome::succeeded);
}

TEST_F(LatencyFileTest, CloseTurnsPendingIntoFailedAndCreatesAMissingFile) {
  Uuid job = Uuid::generate_v4();
  latency.close_attempt(path, job);
  EXPECT_EQ(file_text(), R"({"records":[]})");

  Uuid recording = Uuid::generate_v4(), other_job = Uuid::generate_v4();
  ASSERT_TRUE(latency.write_file(path, {make_record(recording, job, 1, LatencyOutcome::pending),
                                        make_record(recording, job, 2, LatencyOutcome::succeeded),
                                        make_record(recording, job, 3, LatencyOutcome::failed),
                                        make_record(recording, other_job, 1, LatencyOutcome::pending)}));
  latency.close_attempt(path, job);
  auto records = latency.read_records(path);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].outcome, LatencyOutcome::failed);
  EXPECT_EQ(records[1].outcome, LatencyOutcome::succeeded);
  EXPECT_EQ(records[2].outcome, LatencyOutcome::failed);
  EXPECT_EQ(records[3].outcome, LatencyOutcome::pending);
}

TEST_F(LatencyFileTest, RemoveDropsListedRecordsAndThePendingRecordsOfThatFile) {
  Uuid a = Uuid::generate_v4(), b = Uuid::generate_v4(), c = Uuid::generate_v4();
  ASSERT_TRUE(latency.write_file(path, {make_record(a, Uuid::generate_v4()), make_record(b, Uuid::generate_v4()),
                                        make_record(c, Uuid::generate_v4())}));
  auto other_file = dir / "elsewhere" / "latency.json";
  latency.pending_records().with([&](PendingLatencyTable& t) {
    t[a] = {path, make_record(a, Uuid::generate_v4())};
    t[b] = {path, make_record(b, Uuid::generate_v4())};
    t[c] = {other_file, make_record(c, Uuid::generate_v4())};
  });
  auto pending = [&](const Uuid& id) {
    bool found = false;
    latency.pending_records().with([&](PendingLatencyTable& t) { found = t.contains(id); });
    return found;
  };

  std::vector<Uuid> just_a{a};
  latency.remove_records(path, just_a);
  auto records = latency.read_records(path);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].recording_id, b);
  EXPECT_EQ(records[1].recording_id, c);
  EXPECT_FALSE(pending(a));
  EXPECT_TRUE(pending(b));

  latency.remove_records(path, {});
  EXPECT_EQ(file_text(), R"({"records":[]})");
  EXPECT_FALSE(pending(b));
  EXPECT_TRUE(pending(c));  // belongs to another latency file
  latency.pending_records().with([&](PendingLatencyTable& t) { t.erase(c); });
}

TEST_F(LatencyFileTest, DamagedFileCostsOnlyMeasurementsAndIsKeptBeside) {
  const std::string damaged = R"({"records":[{"recording_id":"broken"}]})";
  write_text(damaged);
  EXPECT_TRUE(latency.read_records(path).empty());
  // A stage for an attempt that is not there (there are none) writes nothing at all.
  latency.record_stage(path, Uuid::generate_v4(), ModeKind::regular, LatencyStage::cleanup, 1,
                       LatencyOutcome::succeeded);
  EXPECT_EQ(file_text(), damaged);
  EXPECT_TRUE(damaged_copies().empty());

  // The next change starts from an empty list, with the damaged file moved aside, not overwritten.
  latency.close_attempt(path, Uuid::generate_v4());
  EXPECT_EQ(file_text(), R"({"records":[]})");
  auto copies = damaged_copies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read_file(copies[0]).value_or(""), damaged);
}

}  // namespace
}  // namespace quorin::api
