// The history documents: what each reader accepts and refuses, the meta texts the stores keep, the
// change lists a commit writes, and the small record and enrollment checks.
#include <gtest/gtest.h>

#include "history/documents.h"
#include "history_support.h"

namespace quorin::api::history {
namespace {

using testing::id;
using testing::live_record;
using testing::parse;

TEST(HistoryDocumentsTest, StateReaderTable) {
  struct Case {
    std::string_view text;
    bool ok;
  };
  const Case cases[] = {
      {"{}", true},
      {R"({"catalog_cursor":-5})", true},
      {R"({"catalog_cursor":9223372036854775807})", true},
      {R"({"catalog_cursor":9223372036854775808})", false},
      {R"({"epoch":-1})", false},
      {R"({"epoch":1.0})", false},
      {R"({"epoch":1.5})", false},
      {R"({"enrollment":null})", true},
      {R"({"joined":null})", false},
      {R"({"epoch":null})", false},
      {R"({"rows":null})", false},
      {R"({"rows":{"not-a-uuid":{}}})", false},
      {R"({"error":"busy"})", true},
      {R"({"error":"exploded"})", false},
      {R"({"trust":7})", false},
      {R"({"note":"ignored"})", true},
      {R"({"preview":{"id":"6f1c1a50-5f0e-4b36-9d0e-0c3f3c1a7b10","mode":"future_only","local_records":0,"trust":"t","attempts":[],"epoch":1}})",
       false},
      {R"({"preview":{"id":"6f1c1a50-5f0e-4b36-9d0e-0c3f3c1a7b10","mode":"sometimes","local_records":0,"trust":"t","attempts":[],"epoch":1,"revision":1}})",
       false},
      {R"({"enrollment":"{6F1C1A50-5F0E-4B36-9D0E-0C3F3C1A7B10}"})", true},
      {R"([0,0,null,true])", true},
      {R"([0,0,null,true,null,[],[],{},[],[],null,null,null,null,0,"extra"])", false},
      {R"("state")", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_history_state(parse(c.text)).has_value(), c.ok) << c.text;
  EXPECT_FALSE(read_history_state_text(R"({"joined":true,"joined":false})"));
  EXPECT_FALSE(read_history_catalog(parse(R"({"device":null})")));
}

TEST(HistoryDocumentsTest, DefaultsAndCollections) {
  auto state = read_history_state(parse("{}"));
  ASSERT_TRUE(state);
  EXPECT_EQ(*state, HistorySyncState{});
  EXPECT_EQ(history_state_meta_json(*state),
            R"({"epoch":0,"generation":0,"enrollment":null,"joined":false,"trust":null,"preview":null,)"
            R"("last_success_ms":null,"error":null,"poll_cursor":null,"catalog_cursor":0})");
  auto catalog = read_history_catalog(parse("{}"));
  ASSERT_TRUE(catalog);
  EXPECT_TRUE(catalog->device.is_nil());

  auto a = id("00000000-0000-4000-8000-0000000000aa");
  auto read = read_history_state(
      parse(R"({"excluded_attempts":["00000000-0000-4000-8000-0000000000AA","00000000-0000-4000-8000-0000000000aa"],)"
            R"("catalog_cursor":-5,"outbox":[{"operation_id":"o1","record_id":"r1"},{"operation_id":"o2"}]})"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->excluded_attempts.ids, std::set{a});
  EXPECT_EQ(read->outbox.record_ids, std::set<std::string>{"r1"});
  EXPECT_EQ(read->outbox.queue.size(), 2u);
  EXPECT_TRUE(read->excluded_attempts.touched.empty());
  EXPECT_NE(history_state_meta_json(*read).find(R"("catalog_cursor":-5})"), std::string::npos);
}

TEST(HistoryDocumentsTest, PreviewWrittenSortedAndReadBack) {
  HistoryPreview p{.id = id("6f1c1a50-5f0e-4b36-9d0e-0c3f3c1a7b10"),
                   .mode = HistoryMode::include_existing,
                   .local_records = 3,
                   .trust = std::string(kTrustLabel),
                   .attempts = {id("00000000-0000-4000-8000-0000000000b2"), id("00000000-0000-4000-8000-0000000000b1")},
                   .epoch = 4,
                   .revision = 9};
  HistorySyncState s;
  s.preview = p;
  s.trust = "מהימן";  // Hebrew text survives the meta text unchanged
  auto meta = history_state_meta_json(s);
  EXPECT_NE(meta.find(R"("attempts":["00000000-0000-4000-8000-0000000000b1","00000000-0000-4000-8000-0000000000b2"])"),
            std::string::npos);
  auto back = read_history_state_text(meta);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->preview, p);
  EXPECT_EQ(back->trust, "מהימן");
  EXPECT_FALSE(history_mode_from_name("Future_only"));
}

TEST(HistoryDocumentsTest, RecordMapTracksFamiliesAndChanges) {
  auto original = id("00000000-0000-4000-8000-000000000001");
  auto derived = id("00000000-0000-4000-8000-000000000002");
  HistoryRecordMap map;
  insert_record(map, original, live_record(original, "שלום עולם"));
  insert_record(map, derived, live_record(derived, "corrected", original));
  EXPECT_EQ(family_members(map, original), std::vector{derived});
  clear_changes(map);
  insert_record(map, derived, live_record(derived, "corrected", original));  // equal: nothing to write
  EXPECT_TRUE(map.touched.empty());
  remove_record(map, id("00000000-0000-4000-8000-0000000000ff"));
  EXPECT_TRUE(map.touched.empty());
  remove_record(map, derived);
  EXPECT_TRUE(family_members(map, original).empty());
  auto changes = kept_changes(map);
  ASSERT_EQ(changes[0].second.size(), 1u);
  EXPECT_EQ(changes[0].second[0].key, derived.str());
  EXPECT_FALSE(changes[0].second[0].value);
}

TEST(HistoryDocumentsTest, OutboxChangesFollowTheirOrder) {
  HistorySyncState s;
  for (auto op : {"o7", "o3", "o5"})
    push_outbox(s.outbox, {{"operation_id", op}, {"record_id", std::string("r") + op}});
  pop_outbox(s.outbox);  // o7 leaves: a removal after the three writes
  auto changes = history_state_changes(s);
  ASSERT_EQ(changes[1].first, "outbox");
  std::vector<std::pair<std::string, bool>> seen;
  for (const auto& c : changes[1].second) seen.emplace_back(c.key, c.value.has_value());
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{"o3", true}, {"o5", true}, {"o7", false}}));
  EXPECT_EQ(s.outbox.record_ids, (std::set<std::string>{"ro3", "ro5"}));
  HistoryOutbox empty;
  pop_outbox(empty);
  EXPECT_EQ(empty, HistoryOutbox{});
}

TEST(HistoryDocumentsTest, GenerationAndEnrollmentChecks) {
  EXPECT_EQ(read_generation(parse(R"({"enabled":true})")), 1u);
  EXPECT_EQ(read_generation(parse(R"({"generation":0})")), 0u);
  EXPECT_EQ(read_generation(parse(R"({"generation":-3})")), 1u);

  auto enrollment = id("6f1c1a50-5f0e-4b36-9d0e-0c3f3c1a7b10");
  HistorySyncState s;
  s.epoch = 2;
  s.generation = 1;
  s.enrollment = enrollment;
  auto account = [](std::string_view transcripts, bool active = true, std::uint64_t epoch = 2) {
    account_sync::AccountDocument doc;
    doc.account_epoch = epoch;
    doc.active = active;
    doc.consent.transcripts = parse(transcripts);
    return doc;
  };
  std::string joined = R"({"enabled":true,"history":{"enrollment_id":"6f1c1a50-5f0e-4b36-9d0e-0c3f3c1a7b10"}})";
  EXPECT_TRUE(history_enrollment_current(s, account(joined)));
  EXPECT_FALSE(history_enrollment_current(s, account(joined, false)));
  EXPECT_FALSE(history_enrollment_current(s, account(joined, true, 3)));
  EXPECT_FALSE(history_enrollment_current(
      s, account(
             R"({"enabled":true,"generation":2,"history":{"enrollment_id":"6f1c1a50-5f0e-4b36-9d0e-0c3f3c1a7b10"}})")));
  EXPECT_FALSE(history_enrollment_current(s, account(R"({"enabled":"yes","history":{}})")));
  EXPECT_FALSE(history_enrollment_current(s, account(R"({"enabled":true,"history":{}})")));
  s.enrollment.reset();
  EXPECT_TRUE(history_enrollment_current(s, account(R"({"enabled":true,"history":{"mode":"future_only"}})")));
  EXPECT_FALSE(history_enrollment_current(s, account(joined)));
}

TEST(HistoryDocumentsTest, SyncedRecordHelpers) {
  auto r = id("00000000-0000-4000-8000-000000000001");
  auto record = live_record(r, "text");
  EXPECT_FALSE(entry_is_live(record));
  EXPECT_TRUE(entry_is_live(parse(R"({"category":"transcripts","content":{"state":"deleted"}})")));
  EXPECT_TRUE(entry_is_live(parse(R"({"category":"settings","content":{"state":"live"}})")));
  EXPECT_FALSE(read_category_entry(record));
  EXPECT_TRUE(record_id_is(parse(R"({"record_id":"00000000-0000-4000-8000-000000000001"})"), r));
  HistoryRecordMap map;
  insert_record(map, r, record);
  insert_record(map, id("00000000-0000-4000-8000-000000000002"),
                parse(R"({"category":"transcripts","content":{"state":"deleted"}})"));
  EXPECT_EQ(records_for_attempts(map, {testing::attempt_of(r)}), std::vector{r});
}

}  // namespace
}  // namespace quorin::api::history
