// Record and transcript queries paged through the store fake with cursors.
#include <algorithm>

#include "documents_sync_support.h"

namespace quorin::api::documents {
namespace {

using fakes::DocumentFault;
using fakes::DocumentOperation;
using testing::Category;
using testing::SyncStoreTest;

class RecordQueries : public SyncStoreTest {
 protected:
  // `count` dictionary records, and transcripts beside them that the query must pass over; the
  // dictionary records' ids in name order.
  std::vector<Uuid> seed_records(std::size_t count, bool with_transcripts) {
    std::vector<Uuid> dictionary;
    for (std::size_t i = 0; i < count; ++i) {
      if (with_transcripts && i % 4 == 0)
        seed_record(testing::fresh_id(), Category::transcripts, testing::original(testing::fresh_id()));
      auto record = testing::fresh_id();
      seed_record(record, Category::dictionary, testing::hint("מילה " + std::to_string(i)));
      dictionary.push_back(record);
    }
    std::sort(dictionary.begin(), dictionary.end(), [](const Uuid& a, const Uuid& b) { return a.str() < b.str(); });
    return dictionary;
  }
  std::vector<json::Value> queries() const {
    std::vector<json::Value> out;
    for (const auto& r : store.requests())
      if (r.operation == DocumentOperation::run_query) out.push_back(*json::parse_strict(r.body));
    return out;
  }
};

TEST_F(RecordQueries, PagesOf500FollowTheLastName) {
  auto expected = seed_records(1200, true);
  auto records = client()->query_records();
  ASSERT_TRUE(records) << account_sync::remote_error_name(records.error());
  std::vector<Uuid> got;
  for (const auto& r : *records) got.push_back(r.id);
  EXPECT_EQ(got, expected);
  for (const auto& r : *records) EXPECT_EQ(r.category, Category::dictionary);

  auto sent = queries();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_FALSE(sent[0]["structuredQuery"].contains("startAt"));
  EXPECT_EQ(sent[0]["structuredQuery"]["limit"], 500);
  EXPECT_EQ(sent[0]["structuredQuery"]["where"]["fieldFilter"]["op"], "IN");
  // The second page starts after the 500th record.
  EXPECT_EQ(sent[1]["structuredQuery"]["startAt"],
            json::Value({{"values", json::Value::array({{{"referenceValue", record_name(expected[499])}}})},
                         {"before", false}}));
}

TEST_F(RecordQueries, AFullLastPageNeedsOneMoreQuery) {
  seed_records(500, false);
  auto records = client()->query_records();
  ASSERT_TRUE(records);
  EXPECT_EQ(records->size(), 500u);
  EXPECT_EQ(queries().size(), 2u);
}

TEST_F(RecordQueries, OneBadRecordOrFailedPageDropsEverything) {
  seed_records(600, false);
  seed(record_name(Uuid::parse("ffffffff-ffff-4fff-bfff-ffffffffffff").value()),
       {{"category", "dictionary"}, {"operation_id", "not-a-uuid"}, {"consent_generation", 1}});
  auto bad = client()->query_records();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), RemoteError::invalid_response);

  store.remove(record_name(Uuid::parse("ffffffff-ffff-4fff-bfff-ffffffffffff").value()));
  store.fault({.operation = DocumentOperation::run_query});  // the first page is served
  store.fault({.operation = DocumentOperation::run_query, .status = 503, .error_status = "UNAVAILABLE"});
  auto failed = client()->query_records();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), RemoteError::offline);
}

TEST_F(RecordQueries, AnEmptyAccountAnswersOneQuery) {
  auto records = client()->query_records();
  ASSERT_TRUE(records);
  EXPECT_TRUE(records->empty());
  EXPECT_EQ(queries().size(), 1u);
}

using TranscriptQueries = SyncStoreTest;

TEST_F(TranscriptQueries, PagesOfFiveWithDeletedFamilies) {
  // Two families: one live, one deleted; each an original and two edits; and a dictionary record.
  std::vector<Uuid> ids;
  auto family = [&](bool deleted) {
    auto o = testing::fresh_id(), e1 = testing::fresh_id(), e2 = testing::fresh_id();
    seed_record(o, Category::transcripts, testing::original(testing::fresh_id()));
    seed_record(e1, Category::transcripts, testing::derived(o, o));
    seed_record(e2, Category::transcripts, testing::derived(o, e1));
    seed_family(o, {e1, e2}, deleted);
    return std::vector<Uuid>{o, e1, e2};
  };
  family(false);
  auto gone = family(true);
  seed_record(testing::fresh_id(), Category::dictionary, testing::hint("x"));

  auto c = client();
  auto first = c->query_transcripts(std::nullopt);
  ASSERT_TRUE(first) << account_sync::remote_error_name(first.error());
  ASSERT_EQ(first->records.size(), 5u);
  ASSERT_TRUE(first->next);
  EXPECT_EQ(*first->next, first->records.back().id);
  auto second = c->query_transcripts(first->next);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->records.size(), 1u);
  EXPECT_FALSE(second->next);

  std::vector<SyncedRecord> all = first->records;
  all.push_back(second->records[0]);
  for (const auto& r : all) {
    bool in_gone = std::find(gone.begin() + 1, gone.end(), r.id) != gone.end();
    EXPECT_EQ(!r.content, in_gone) << r.id.str();  // edits of the deleted family read as deleted
    EXPECT_EQ(r.revision, 1u);
    EXPECT_EQ(r.category, Category::transcripts);
  }
  auto bodies = store.requests();
  auto query = *json::parse_strict(std::find_if(bodies.rbegin(), bodies.rend(), [](const auto& r) {
                                     return r.operation == DocumentOperation::run_query;
                                   })->body);
  EXPECT_EQ(query["structuredQuery"]["startAt"]["values"][0]["referenceValue"], record_name(*first->next));
  EXPECT_EQ(query["structuredQuery"]["limit"], 5);
}

TEST_F(TranscriptQueries, FamilyChecks) {
  auto o = testing::fresh_id(), e = testing::fresh_id();
  seed_record(o, Category::transcripts, testing::original(testing::fresh_id()));
  seed_record(e, Category::transcripts, testing::derived(o, o));
  for (const auto& deleted : {json::Value("true"), json::Value(1), json::Value(false)}) {
    seed(family_name(o), {{"member_ids", json::Value::array({e.str()})}, {"deleted", deleted}});
    auto page = client()->query_transcripts(std::nullopt);
    ASSERT_TRUE(page);
    for (const auto& r : page->records) EXPECT_TRUE(r.content) << deleted;
  }
  store.remove(family_name(o));
  auto missing = client()->query_transcripts(std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), RemoteError::permission_denied);

  seed_family(o, {e}, false);
  store.fault({.operation = DocumentOperation::run_query, .status = 409, .error_status = "ABORTED"});
  EXPECT_EQ(client()->query_transcripts(std::nullopt).error(), RemoteError::busy);
  store.put(record_name(testing::fresh_id()), json::Value{{"category", {{"stringValue", "transcripts"}}}});
  EXPECT_EQ(client()->query_transcripts(std::nullopt).error(), RemoteError::invalid_response);
}

}  // namespace
}  // namespace quorin::api::documents
