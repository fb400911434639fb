// The document store's typed values, failure classification and name checks.
#include <gtest/gtest.h>

#include "documents/client.h"
#include "documents/values.h"
#include "sync_support.h"

namespace quorin::api::documents {
namespace {

using account_sync::testing::parse;

TEST(DocumentValues, EveryKindEncodesAndReadsBack) {
  struct Case {
    const char* plain;
    const char* typed;
  };
  const Case cases[] = {
      {"null", R"({"nullValue":null})"},
      {"true", R"({"booleanValue":true})"},
      {"0", R"({"integerValue":"0"})"},
      {"18446744073709551615", R"({"integerValue":"18446744073709551615"})"},
      {"-9223372036854775808", R"({"integerValue":"-9223372036854775808"})"},
      {"1.5", R"({"doubleValue":1.5})"},
      {R"("שלום עולם")", R"({"stringValue":"שלום עולם"})"},
      {"[]", R"({"arrayValue":{"values":[]}})"},
      {"{}", R"({"mapValue":{"fields":{}}})"},
      {R"({"b":[1,-2,1.5,null],"a":"x"})",
       R"({"mapValue":{"fields":{"a":{"stringValue":"x"},"b":{"arrayValue":{"values":[{"integerValue":"1"},
          {"integerValue":"-2"},{"doubleValue":1.5},{"nullValue":null}]}}}}})"},
      {R"({"consent":{"transcripts":{"history":{"mode":"off"},"generation":3},"revision":2}})",
       R"({"mapValue":{"fields":{"consent":{"mapValue":{"fields":{"revision":{"integerValue":"2"},
          "transcripts":{"mapValue":{"fields":{"generation":{"integerValue":"3"},
          "history":{"mapValue":{"fields":{"mode":{"stringValue":"off"}}}}}}}}}}}}})"},
  };
  for (const auto& c : cases) {
    auto plain = parse(c.plain);
    EXPECT_EQ(to_firestore_value(plain), parse(c.typed)) << c.plain;
    auto back = from_firestore_value(parse(c.typed));
    EXPECT_EQ(back, plain) << c.plain;
    EXPECT_EQ(back.type(), plain.type()) << c.plain;
  }
}

TEST(DocumentValues, ReadingIsLenient) {
  struct Case {
    const char* typed;
    const char* plain;
  };
  const Case cases[] = {
      {R"({"integerValue":"+7"})", "7"},
      {R"({"integerValue":"1e3"})", "null"},
      {R"({"integerValue":""})", "null"},
      {R"({"integerValue":"-"})", "null"},
      {R"({"integerValue":"99999999999999999999"})", "null"},
      {R"({"integerValue":5})", "null"},
      {R"({"stringValue":5})", "5"},
      {R"({"timestampValue":"2026-01-01T00:00:00Z"})", "null"},
      {R"({"referenceValue":"projects/p"})", "null"},
      {R"({"arrayValue":{}})", "[]"},
      {R"({"mapValue":{}})", "{}"},
      {R"({"booleanValue":true,"stringValue":"x"})", "true"},
      {"{}", "null"},
      {R"("text")", "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(from_firestore_value(parse(c.typed)), parse(c.plain)) << c.typed;
  EXPECT_EQ(document_fields(parse(R"("text")")), json::Value::object());
  EXPECT_EQ(read_document_fields(nullptr), json::Value::object());
}

TEST(DocumentValues, StoreFailuresClassifyInOrder) {
  struct Case {
    unsigned status;
    const char* status_text;
    DocumentFailure failure;
  };
  using enum StoreAnswer;
  using enum RemoteError;
  const Case cases[] = {
      {404, "ABORTED", not_found},
      {409, "", aborted},
      {400, "ABORTED", aborted},
      {409, "ALREADY_EXISTS", precondition_failed},
      {400, "FAILED_PRECONDITION", precondition_failed},
      {401, "", reauth_required},
      {429, "", busy},
      {400, "RESOURCE_EXHAUSTED", busy},
      {403, "", permission_denied},
      {502, "", offline},
      {503, "FAILED_PRECONDITION", precondition_failed},
      {418, "", invalid_response},
      {400, "failed_precondition", invalid_response},
  };
  for (const auto& c : cases) {
    json::Value answer = *c.status_text ? json::Value{{"error", {{"status", c.status_text}}}} : json::Value();
    EXPECT_EQ(classify_document_error(c.status, answer), c.failure) << c.status << " " << c.status_text;
  }
  EXPECT_EQ(as_remote(not_found), RemoteError::permission_denied);
  EXPECT_EQ(as_remote(precondition_failed), RemoteError::permission_denied);
  EXPECT_EQ(as_remote(aborted), RemoteError::busy);
  EXPECT_EQ(as_remote(superseded), RemoteError::superseded);
}

TEST(DocumentValues, NamesTheClientAccepts) {
  auto transport = document_transport();
  ASSERT_TRUE(transport);
  auto make = [&](std::string_view base, std::string_view project, std::string_view uid) {
    return DocumentClient::create(base, project, uid, "token", *transport);
  };
  for (const auto& uid : std::vector<std::string>{"_", "__a", "a__", std::string(128, 'u')})
    EXPECT_TRUE(make("https://store.test/v1", "p-1", uid)) << uid;
  for (const auto& uid : std::vector<std::string>{"", ".", "..", "__", "___", "__a__", "a/b", std::string(129, 'u')})
    EXPECT_FALSE(make("https://store.test/v1", "p-1", uid)) << uid;
  for (const char* project : {"", "P", "p_1", "p.1", "pé"}) EXPECT_FALSE(make("https://store.test/v1", project, "u"));
  for (const char* base :
       {"http://store.test/v1", "https://user@store.test/v1", "https://store.test/v1?x=1", "ftp://h"})
    EXPECT_FALSE(make(base, "p", "u")) << base;
  auto client = make("https://store.test/v1//", "p", "u");
  ASSERT_TRUE(client);
  EXPECT_EQ(client->base_url(), "https://store.test/v1");
  EXPECT_EQ(client->document_name(
                std::pair{std::string_view("records"), *Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e")}),
            "projects/p/databases/(default)/documents/users/u/records/0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_TRUE(make("http://127.0.0.1:9/v1", "p", "u"));
}

TEST(DocumentValues, AccountDocumentFields) {
  auto consent = account_sync::consent_document_json(fresh_consent("u"));
  auto fields = [&](const char* epoch, const char* state, const char* resets) {
    auto f = parse(R"({"account_epoch":)" + std::string(epoch) + R"(,"account_state":)" + state + "}");
    f["consent"] = consent;
    if (*resets) f["resets"] = parse(resets);
    return f;
  };
  auto plain = fields("2", R"("active")", R"({"transcripts":{"generation":4}})");
  auto active = parse_account_document(plain);
  ASSERT_TRUE(active);
  EXPECT_TRUE(active->active);
  EXPECT_EQ(active->account_epoch, 2u);
  EXPECT_EQ(active->transcripts_reset_generation, 4u);
  EXPECT_EQ(active->consent, fresh_consent("u"));
  auto deleted = parse_account_document(fields("1", R"("deleted")", R"({"transcripts":{"generation":-1}})"));
  ASSERT_TRUE(deleted);
  EXPECT_FALSE(deleted->active);
  EXPECT_FALSE(deleted->transcripts_reset_generation);
  EXPECT_FALSE(parse_account_document(fields("-1", R"("active")", "")));
  EXPECT_FALSE(parse_account_document(fields(R"("1")", R"("active")", "")));
  EXPECT_FALSE(parse_account_document(fields("1.0", R"("active")", "")));
  EXPECT_FALSE(parse_account_document(fields("1", "1", "")));
  auto no_consent = fields("1", R"("active")", "");
  no_consent.erase("consent");
  EXPECT_FALSE(parse_account_document(no_consent));
}

TEST(DocumentValues, SyncFailuresAsThePageReadsThem) {
  using account_sync::SyncError;
  EXPECT_EQ(account_sync::sync_error_text(SyncError(ApiError::transient(ErrorCode::storage_failed, "Disk full."))),
            "Disk full.");
  for (std::uint8_t i = 0; i <= static_cast<std::uint8_t>(RemoteError::storage_failed); ++i) {
    auto e = static_cast<RemoteError>(i);
    EXPECT_EQ(account_sync::sync_error_text(SyncError(e)), account_sync::remote_error_name(e));
    EXPECT_EQ(account_sync::remote_error_from_name(account_sync::remote_error_name(e)), e);
  }
  EXPECT_FALSE(account_sync::remote_error_from_name("Offline"));
  EXPECT_EQ(account_sync::sync_error_text(SyncError(account_sync::ConsentChanged{})), "consent_changed");
  EXPECT_EQ(account_sync::sync_error_text(SyncError(account_sync::NotPreviewed{})), "not_previewed");
}

}  // namespace
}  // namespace quorin::api::documents
