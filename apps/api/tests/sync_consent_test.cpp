// The consent document: its strict reader and switching one category.
#include <gtest/gtest.h>

#include <functional>

#include "account_sync/consent.h"
#include "sync_support.h"

namespace quorin::api::account_sync {
namespace {

using testing::code_of;
using testing::parse;

const char* const kConsent = R"({"account_epoch":2,"dictionary":{"enabled":false,"generation":2},"revision":7,
  "schema_version":1,"settings":{"enabled":true,"generation":4},"transcripts":{"enabled":true,"generation":5,
  "history":{"enrollment_id":"4d6f8a0c-2e4a-4c6e-9a1c-3e5a7c9e1b3d","mode":"future_only"}},"uid":"משתמש"})";

TEST(SyncConsentTest, ReaderCodes) {
  using V = json::Value;
  struct Case {
    const char* what;
    std::function<void(V&)> change;
    const char* code;
  } cases[] = {
      {"as it is", [](V&) {}, "ok"},
      {"transcripts off",
       [](V& v) { v["transcripts"] = parse(R"({"enabled":false,"generation":3,"history":{"mode":"off"}})"); }, "ok"},
      {"off with an enrollment", [](V& v) { v["transcripts"]["enabled"] = false; }, "invalid_history"},
      {"on with history off", [](V& v) { v["transcripts"]["history"] = parse(R"({"mode":"off"})"); },
       "unexpected_fields"},
      {"on with another mode", [](V& v) { v["transcripts"]["history"]["mode"] = "all"; }, "invalid_history"},
      {"on with an uppercase enrollment",
       [](V& v) { v["transcripts"]["history"]["enrollment_id"] = "4D6F8A0C-2E4A-4C6E-9A1C-3E5A7C9E1B3D"; },
       "invalid_uuid"},
      {"on with a mode number", [](V& v) { v["transcripts"]["history"]["mode"] = 1u; }, "not_a_string"},
      {"enabled a text", [](V& v) { v["transcripts"]["enabled"] = "true"; }, "invalid_history"},
      {"history missing, member extra",
       [](V& v) {
         v["transcripts"].erase("history");
         v["transcripts"]["note"] = 1u;
       },
       "unexpected_fields"},
      {"generation 0 before the history verdict",
       [](V& v) {
         v["transcripts"]["generation"] = 0u;
         v["transcripts"]["enabled"] = false;
       },
       "not_positive"},
      {"transcripts an array", [](V& v) { v["transcripts"] = V::array(); }, "not_an_object"},
      {"schema 2 before a broken transcripts",
       [](V& v) {
         v["schema_version"] = 2u;
         v["transcripts"] = V::array();
       },
       "unsupported_version"},
      {"member extra", [](V& v) { v["note"] = 1u; }, "unexpected_fields"},
      {"uid a number", [](V& v) { v["uid"] = 1u; }, "not_a_string"},
      {"uid empty", [](V& v) { v["uid"] = ""; }, "ok"},
      {"epoch 0", [](V& v) { v["account_epoch"] = 0u; }, "not_positive"},
      {"revision a float", [](V& v) { v["revision"] = 7.0; }, "not_a_safe_integer"},
      {"settings generation 0", [](V& v) { v["settings"]["generation"] = 0u; }, "not_positive"},
      {"settings member extra", [](V& v) { v["settings"]["note"] = 1u; }, "unexpected_fields"},
      {"dictionary enabled a text", [](V& v) { v["dictionary"]["enabled"] = "no"; }, "not_a_boolean"},
  };
  for (const auto& c : cases) {
    auto v = parse(kConsent);
    c.change(v);
    auto consent = read_consent_document(v);
    EXPECT_EQ(code_of(consent), c.code) << c.what;
    if (consent) {
      EXPECT_EQ(consent_document_json(*consent), v) << c.what;
    }
  }
}

// The transcripts switch is read from whatever the consent keeps, never refused.
TEST(SyncConsentTest, TranscriptsToggleReadsAnyShape) {
  struct Case {
    const char* json;
    Toggle want;
  };
  for (const auto& [text, want] :
       {Case{R"({"enabled":true,"generation":5,"history":null,"note":1})", {true, 5}},
        Case{R"({"enabled":"true","generation":-2})", {false, 1}},
        Case{R"({"enabled":1,"generation":2.0})", {false, 1}}, Case{R"({"generation":3})", {false, 3}},
        Case{R"([true,5])", {false, 1}}, Case{"null", {false, 1}}})
    EXPECT_EQ(Toggle::of_transcripts(parse(text)), want) << text;
}

TEST(SyncConsentTest, SwitchingACategory) {
  auto consent = *read_consent_document(parse(kConsent));

  auto same = set_category_enabled(consent, Category::settings, true);
  EXPECT_EQ(same.revision, 8u);
  EXPECT_EQ(same.settings, (Toggle{true, 4}));

  auto on = set_category_enabled(consent, Category::dictionary, true);
  EXPECT_EQ(on.dictionary, (Toggle{true, 3}));
  EXPECT_EQ(on.settings, consent.settings);

  // Off drops the history; other members of the object go too.
  consent.transcripts["note"] = "x";
  auto stopped = set_category_enabled(consent, Category::transcripts, false);
  EXPECT_EQ(stopped.transcripts, parse(R"({"enabled":false,"generation":6,"history":{"mode":"off"}})"));
  EXPECT_EQ(Toggle::of(stopped, Category::transcripts), (Toggle{false, 6}));

  // On again keeps the history it finds: {"mode":"off"} here, which the reader refuses.
  auto restarted = set_category_enabled(stopped, Category::transcripts, true);
  EXPECT_EQ(restarted.transcripts, parse(R"({"enabled":true,"generation":7,"history":{"mode":"off"}})"));
  EXPECT_EQ(restarted.revision, 9u);

  // With no history at all it is null, and the document does not read until one is set.
  consent.transcripts = parse(R"({"enabled":"true"})");
  EXPECT_EQ(Toggle::of(consent, Category::transcripts), (Toggle{false, 1}));
  auto started = set_category_enabled(consent, Category::transcripts, true);
  EXPECT_EQ(started.transcripts, parse(R"({"enabled":true,"generation":2,"history":null})"));
  EXPECT_EQ(code_of(read_consent_document(consent_document_json(started))), "not_an_object");
}

}  // namespace
}  // namespace quorin::api::account_sync
