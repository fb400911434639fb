// Synchronised record forms: hand-written golden files, the readers' failure codes, the
// known-records filter, the values digest and a round trip over generated records.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>

#include "account_sync/consent.h"
#include "account_sync/wire.h"
#include "lib/store.h"
#include "sync_support.h"

namespace quorin::api::account_sync {
namespace {

namespace fs = std::filesystem;
using testing::code_of;
using testing::id;
using testing::parse;

std::string golden_text(const std::string& name) {
  auto text = read_file(fs::path(QUORIN_SOURCE_DIR) / "apps/api/tests/golden/account_sync" / name);
  EXPECT_TRUE(text.has_value()) << name;
  auto t = text.value_or("");
  if (!t.empty() && t.back() == '\n') t.pop_back();
  return t;
}

// Reads a golden file with the reader of its form and writes it back.
std::string round_trip(const std::string& name, std::string& code) {
  auto v = parse_json_object(golden_text(name));
  if (!v) return code = "malformed_json", "";
  auto again = [&](const auto& r, auto write) {
    code = code_of(r);
    return r ? compact_json(write(*r)) : "";
  };
  if (name.starts_with("category_record_")) {
    auto category = (*v)["category"] == "settings" ? Category::settings : Category::dictionary;
    return again(read_category_record(*v, category), category_record_json);
  }
  if (name.starts_with("synced_record_")) return again(read_synced_record(*v), synced_record_to_json);
  if (name.starts_with("envelope_")) return again(read_record_envelope(*v), record_envelope_json);
  return again(read_consent_document(*v), consent_document_json);
}

TEST(SyncGoldenTest, EveryFormReadsAndIsWrittenBackByteForByte) {
  for (const char* name : {"category_record_polish.json", "category_record_snippet.json", "synced_record_original.json",
                           "synced_record_deleted.json", "synced_record_output_language.json",
                           "envelope_correction.json", "envelope_edited.json", "consent_document.json"}) {
    std::string code;
    auto written = round_trip(name, code);
    EXPECT_EQ(code, "ok") << name;
    EXPECT_EQ(written, golden_text(name)) << name;
  }
}

TEST(SyncGoldenTest, HebrewTextsAreReadAsWritten) {
  auto snippet = read_category_record(parse(golden_text("category_record_snippet.json")), Category::dictionary);
  ASSERT_TRUE(snippet);
  EXPECT_EQ(std::get<DictionaryEntry>(snippet->data),
            (DictionaryEntry{EntryKind::snippet, true, "כתובת המשרד", "רחוב הרצל 12, תל אביב"}));

  auto original = read_synced_record(parse(golden_text("synced_record_original.json")));
  ASSERT_TRUE(original && original->content);
  const auto& t = std::get<OriginalTranscript>(std::get<TranscriptRecord>(*original->content));
  EXPECT_EQ(t.text, "שלום, זו בדיקה של Quorin עם \"מרכאות\"\nושורה שנייה.");
  EXPECT_EQ(t.selection, (ModelSelection{ProviderId::openai, "gpt-4o-transcribe"}));

  auto envelope = read_record_envelope(parse(golden_text("envelope_edited.json")));
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->uid, "משתמש-7Hq2");
  EXPECT_EQ(envelope->history_enrollment_id, id("4d6f8a0c-2e4a-4c6e-9a1c-3e5a7c9e1b3d"));
}

// A live hint; an envelope of a correction; an envelope of an edited transcript.
enum class Form { record, envelope, transcript_envelope };

json::Value base_of(Form form) {
  switch (form) {
    case Form::record:
      return parse(R"({"category":"dictionary","content":{"data":{"enabled":true,"kind":"hint","text":"שלום"},
        "state":"live"},"id":"5b8e2d4f-6a1c-4e3b-9d7f-0c2a4e6b8d1f",
        "origin_device_id":"7c1d9e2f-4a6b-4c8d-8e0f-1a2b3c4d5e6f","revision":2,"schema_version":1})");
    case Form::envelope:
      return parse(golden_text("envelope_correction.json"));
    case Form::transcript_envelope:
      break;
  }
  return parse(golden_text("envelope_edited.json"));
}

// Grows the entry's text until the whole compact value is `size` bytes.
void pad_to(json::Value& v, std::size_t size) {
  auto& data = v["content"]["data"];
  auto& text = data.contains("text") ? data["text"] : data["to"];
  text = text.get<std::string>() + std::string(size - compact_json(v).size(), 'x');
}

TEST(SyncReadTest, RecordAndEnvelopeFailureCodes) {
  using V = json::Value;
  const std::uint64_t max_safe = kMaxSafeInteger;
  const std::string hebrew_128 = [] {
    std::string s;
    for (int i = 0; i < 64; ++i) s += "שם";
    return s;
  }();
  struct Case {
    const char* what;
    Form form;
    std::function<void(V&)> change;
    const char* code;
  } cases[] = {
      // Size comes first, whatever else is wrong.
      {"exactly the limit", Form::record, [](V& v) { pad_to(v, kMaxRecordBytes); }, "invalid_dictionary_text"},
      {"one byte over, member missing", Form::record,
       [](V& v) {
         v.erase("revision");
         pad_to(v, kMaxRecordBytes + 1);
       },
       "record_too_large"},
      {"exactly the limit", Form::envelope, [](V& v) { pad_to(v, kMaxRecordBytes); }, "invalid_dictionary_text"},
      {"one byte over, member missing", Form::envelope,
       [](V& v) {
         v.erase("uid");
         pad_to(v, kMaxRecordBytes + 1);
       },
       "record_too_large"},
      // Synced records.
      {"unchanged", Form::record, [](V&) {}, "ok"},
      {"an array", Form::record, [](V& v) { v = V::array({v}); }, "not_an_object"},
      {"seventh member", Form::record, [](V& v) { v["note"] = "x"; }, "unexpected_fields"},
      {"member missing", Form::record, [](V& v) { v.erase("content"); }, "unexpected_fields"},
      {"schema 2", Form::record, [](V& v) { v["schema_version"] = 2u; }, "unsupported_version"},
      {"schema as text", Form::record, [](V& v) { v["schema_version"] = "1"; }, "unsupported_version"},
      {"id uppercase, category unknown", Form::record,
       [](V& v) {
         v["id"] = "5B8E2D4F-6A1C-4E3B-9D7F-0C2A4E6B8D1F";
         v["category"] = "Dictionary";
       },
       "invalid_uuid"},
      {"category capitalised", Form::record, [](V& v) { v["category"] = "Dictionary"; }, "unknown_category"},
      {"category a number", Form::record, [](V& v) { v["category"] = 1u; }, "not_a_string"},
      {"origin a number", Form::record, [](V& v) { v["origin_device_id"] = 7u; }, "not_a_string"},
      {"revision 0", Form::record, [](V& v) { v["revision"] = 0u; }, "not_positive"},
      {"revision a float", Form::record, [](V& v) { v["revision"] = 2.0; }, "not_a_safe_integer"},
      {"revision 2^53", Form::record, [&](V& v) { v["revision"] = max_safe + 1; }, "not_a_safe_integer"},
      {"revision 2^53 - 1", Form::record, [&](V& v) { v["revision"] = max_safe; }, "ok"},
      {"unknown state", Form::record, [](V& v) { v["content"]["state"] = "gone"; }, "unknown_content_state"},
      {"deleted with data", Form::record, [](V& v) { v["content"]["state"] = "deleted"; }, "unexpected_fields"},
      {"data of a setting", Form::record,
       [](V& v) { v["content"]["data"] = parse(R"({"kind":"setting","key":"theme","value":"dark"})"); },
       "unknown_entry_kind"},
      {"live entry under a setting's id", Form::record, [](V& v) { v["id"] = "00000000-0000-4000-8000-000000000008"; },
       "id_mismatch"},
      {"deleted entry under a setting's id", Form::record,
       [](V& v) {
         v["id"] = "00000000-0000-4000-8000-000000000008";
         v["content"] = parse(R"({"state":"deleted"})");
       },
       "ok"},
      // Envelopes.
      {"unchanged", Form::envelope, [](V&) {}, "ok"},
      {"unchanged", Form::transcript_envelope, [](V&) {}, "ok"},
      {"a text", Form::envelope, [](V& v) { v = "transcripts"; }, "not_an_object"},
      {"transcripts without enrollment", Form::transcript_envelope, [](V& v) { v.erase("history_enrollment_id"); },
       "unexpected_fields"},
      {"dictionary with enrollment", Form::envelope,
       [](V& v) { v["history_enrollment_id"] = "4d6f8a0c-2e4a-4c6e-9a1c-3e5a7c9e1b3d"; }, "unexpected_fields"},
      {"schema 2", Form::envelope, [](V& v) { v["schema_version"] = 2u; }, "unsupported_version"},
      {"record id uppercase, uid empty", Form::envelope,
       [](V& v) {
         v["record_id"] = "5B8E2D4F-6A1C-4E3B-9D7F-0C2A4E6B8D1F";
         v["uid"] = "";
       },
       "invalid_uuid"},
      {"category unknown, uid empty", Form::envelope,
       [](V& v) {
         v["category"] = "Settings";
         v["uid"] = "";
       },
       "unknown_category"},
      {"uid of 128 Hebrew characters", Form::envelope, [&](V& v) { v["uid"] = hebrew_128; }, "ok"},
      {"uid of 129 characters", Form::envelope, [&](V& v) { v["uid"] = hebrew_128 + "x"; }, "invalid_uid"},
      {"uid empty, base exhausted", Form::envelope,
       [&](V& v) {
         v["uid"] = "";
         v["base_revision"] = max_safe;
       },
       "invalid_uid"},
      {"uid with NUL", Form::envelope, [](V& v) { v["uid"] = std::string("a\0b", 3); }, "invalid_uid"},
      {"uid a number", Form::envelope, [](V& v) { v["uid"] = 5u; }, "not_a_string"},
      {"base 0", Form::envelope, [](V& v) { v["base_revision"] = 0u; }, "ok"},
      {"base 2^53 - 2", Form::envelope, [&](V& v) { v["base_revision"] = max_safe - 1; }, "ok"},
      {"base 2^53 - 1", Form::envelope, [&](V& v) { v["base_revision"] = max_safe; }, "revision_exhausted"},
      {"base 2^53", Form::envelope, [&](V& v) { v["base_revision"] = max_safe + 1; }, "not_a_safe_integer"},
      {"base exhausted, epoch 0", Form::envelope,
       [&](V& v) {
         v["base_revision"] = max_safe;
         v["account_epoch"] = 0u;
       },
       "revision_exhausted"},
      {"epoch 0", Form::envelope, [](V& v) { v["account_epoch"] = 0u; }, "not_positive"},
      {"generation negative", Form::envelope, [](V& v) { v["consent_generation"] = -1; }, "not_a_safe_integer"},
      {"enrollment uppercase, operation bad", Form::transcript_envelope,
       [](V& v) {
         v["history_enrollment_id"] = "4D6F8A0C-2E4A-4C6E-9A1C-3E5A7C9E1B3D";
         v["operation_id"] = 1u;
       },
       "invalid_uuid"},
      {"operation braced", Form::envelope, [](V& v) { v["operation_id"] = "{e1f2a3b4-c5d6-4e7f-8a9b-0c1d2e3f4a5b}"; },
       "invalid_uuid"},
      {"device a number", Form::envelope, [](V& v) { v["device_id"] = 1u; }, "not_a_string"},
      {"content of another category", Form::transcript_envelope,
       [](V& v) { v["content"]["data"] = parse(R"({"enabled":true,"kind":"hint","text":"x"})"); }, "invalid_kind"},
  };
  for (auto& c : cases) {
    auto v = base_of(c.form);
    c.change(v);
    auto code = c.form == Form::record ? code_of(read_synced_record(v)) : code_of(read_record_envelope(v));
    EXPECT_EQ(code, c.code) << c.what << (c.form == Form::record ? " (synced record)" : " (envelope)");
  }
}

TEST(SyncReadTest, CategoryRecordsStandWhereTheirCategoryIsExpected) {
  auto snippet = parse(golden_text("category_record_snippet.json"));
  EXPECT_EQ(code_of(read_category_record(snippet, Category::settings)), "wrong_category");
  auto capital = snippet;
  capital["category"] = "Dictionary";
  EXPECT_EQ(code_of(read_category_record(capital, Category::dictionary)), "unknown_category");
  auto number = snippet;
  number["category"] = 2u;
  EXPECT_EQ(code_of(read_category_record(number, Category::dictionary)), "not_a_string");
  auto polish = parse(golden_text("category_record_polish.json"));
  polish["id"] = "00000000-0000-4000-8000-000000000007";
  EXPECT_EQ(code_of(read_category_record(polish, Category::settings)), "id_mismatch");
}

TEST(SyncKnownRecordsTest, DropRecordsOfCategories) {
  const auto settings_id = id("00000000-0000-4000-8000-000000000008");
  const auto hint_id = id("5b8e2d4f-6a1c-4e3b-9d7f-0c2a4e6b8d1f");
  const auto transcript_id = id("9a4f6c2e-1b3d-4f5a-8c7e-2d4f6a8c0e1b");
  const auto text_id = id("10000000-0000-4000-8000-000000000001");
  const auto seventh_id = id("10000000-0000-4000-8000-000000000002");
  const auto schema_id = id("10000000-0000-4000-8000-000000000003");
  const auto elsewhere_id = id("10000000-0000-4000-8000-000000000004");  // holds the hint's record

  auto hint = base_of(Form::record);
  auto with = [&](std::function<void(json::Value&)> f) {
    auto v = hint;
    f(v);
    return v;
  };
  const std::map<Uuid, json::Value> all = {
      {settings_id, parse(golden_text("synced_record_output_language.json"))},
      {hint_id, hint},
      {transcript_id, with([&](json::Value& v) {
         v["category"] = "transcripts";
         v["id"] = transcript_id.str();
         v["content"] = parse(R"({"state":"deleted"})");
       })},
      {text_id, json::Value("a synced record")},
      {seventh_id, with([](json::Value& v) { v["note"] = 1u; })},
      {schema_id, with([](json::Value& v) { v["schema_version"] = 2u; })},
      {elsewhere_id, hint},
  };
  using C = Category;
  struct Case {
    const char* what;
    std::map<Uuid, json::Value> known;
    std::set<Category> categories;
    std::set<Uuid> kept;
  } cases[] = {
      {"nothing known", {}, {C::settings, C::dictionary, C::transcripts}, {}},
      {"no category drops only the unreadable", all, {}, {settings_id, hint_id, transcript_id, elsewhere_id}},
      {"every category drops everything", all, {C::settings, C::dictionary, C::transcripts}, {}},
      {"settings keeps the other categories as they are", all, {C::settings}, {hint_id, transcript_id, elsewhere_id}},
      {"the record's category decides, not its key", all, {C::dictionary}, {settings_id, transcript_id}},
      {"transcripts", all, {C::transcripts}, {settings_id, hint_id, elsewhere_id}},
  };
  for (auto& c : cases) {
    auto known = c.known;
    drop_records_of_categories(known, c.categories);
    std::set<Uuid> kept;
    for (const auto& [key, value] : known) {
      kept.insert(key);
      EXPECT_EQ(compact_json(value), compact_json(all.at(key))) << c.what;
    }
    EXPECT_EQ(kept, c.kept) << c.what;
  }
}

TEST(SyncDigestTest, AgreesWithSha256sumOfTheCanonicalText) {
  std::map<Uuid, RecordData> values = {
      {setting_record_id(SettingKey::theme), SettingContent{TextSetting<SettingKey::theme>{"dark"}}},
      {id("5b8e2d4f-6a1c-4e3b-9d7f-0c2a4e6b8d1f"), DictionaryEntry{EntryKind::hint, true, "ירושלים", ""}},
      {setting_record_id(SettingKey::ui_language), SettingContent{TextSetting<SettingKey::ui_language>{"he"}}},
  };
  EXPECT_EQ(record_values_text(values), golden_text("record_values.txt"));
  // `sha256sum golden/account_sync/record_values.txt`; and of the two bytes "[]".
  EXPECT_EQ(record_values_digest(values), "7bb6b6dca7c4bc4af62b457d148d8e0dc48069e06572b633bdf4c623664f3b01");
  EXPECT_EQ(record_values_digest({}), "4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945");
}

// Generated records of every category and form, with Hebrew, escapes and astral characters.
class RecordGenerator {
 public:
  explicit RecordGenerator(std::uint32_t seed) : rng_(seed) {}

  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool coin() { return below(2) == 1; }
  std::uint64_t safe(std::uint64_t lo = 0) {
    return std::uniform_int_distribution<std::uint64_t>(lo, kMaxSafeInteger - 1)(rng_);
  }

  Uuid uuid() {
    Uuid u;
    for (auto& b : u.bytes) b = static_cast<std::uint8_t>(below(256));
    return u;
  }

  std::string text(std::size_t max_pieces = 12) {
    static const char* const pieces[] = {"ש", "ל",  "ו",  "ם",  "א",  "ב",    " ", "a",           "Z",
                                         "7", "\"", "\\", "\n", "\t", "\x01", "😀", "\xEF\xBB\xBF"};
    std::string s = "ת";  // never blank
    for (auto n = below(max_pieces); n > 0; --n) s += pieces[below(std::size(pieces))];
    return s;
  }

  ModelSelection selection() {
    static const char* const models[] = {"gpt-4o-transcribe", "whisper-1", "anthropic/claude-3.5",
                                         "meta-llama/llama-3:free", "org_x/m~1.2"};
    return {static_cast<ProviderId>(below(5)), models[below(std::size(models))]};
  }

  OutputLanguage output_language() {
    if (coin()) return OutputLanguage::preserve();
    return OutputLanguage::translate(coin() ? TextLanguage::en : TextLanguage::he);
  }

  SettingContent setting(SettingKey key) {
    auto pick = [&](std::initializer_list<const char*> names) {
      return std::string(names.begin()[below(names.size())]);
    };
    using enum SettingKey;
    switch (key) {
      case ui_language:
        return {TextSetting<ui_language>{pick({"en", "he"})}};
      case input_language:
        return {TextSetting<input_language>{pick({"en", "he", "mixed"})}};
      case output_language:
        return {this->output_language()};
      case transcription_model:
        return {selection()};
      case dictation_mode:
        return {TextSetting<dictation_mode>{pick({"regular", "super", "command"})}};
      case cleanup:
        if (coin()) return {TextModelChoice{}};
        return {TextModelChoice{TextModelChoice::Enabled{
            selection(), pick({"provider_default", "off", "minimal", "low", "medium", "high"})}}};
      case delivery:
        return {TextSetting<delivery>{pick({"raw", "dictionary", "cleaned"})}};
      case theme:
        return {TextSetting<theme>{pick({"system", "light", "dark"})}};
      case polish_instructions:
        break;
    }
    return {SuperPolish{text(),
                        Formatting{pick({"light", "polished", "concise"}), coin(), coin(), coin(), coin(), coin()}}};
  }

  // Data of the category and the id it may stand under.
  std::pair<Uuid, RecordData> data(Category category) {
    switch (category) {
      case Category::settings: {
        auto key = static_cast<SettingKey>(below(kSettingKeyCount));
        return {setting_record_id(key), setting(key)};
      }
      case Category::dictionary: {
        auto kind = static_cast<EntryKind>(below(3));
        return {uuid(), DictionaryEntry{kind, coin(), text(), kind == EntryKind::hint ? "" : text()}};
      }
      case Category::transcripts:
        break;
    }
    if (coin())
      return {uuid(), TranscriptRecord{OriginalTranscript{text(40), uuid(), safe(), coin() ? "he" : "mixed",
                                                          output_language(), selection()}}};
    static const char* const kinds[] = {"corrected", "cleaned", "edited"};
    return {uuid(),
            TranscriptRecord{DerivedTranscript{kinds[below(3)], coin() ? "" : text(40), uuid(), uuid(), safe()}}};
  }

 private:
  std::mt19937 rng_;
};

// Writes, parses and reads back; the record comes back unchanged.
template <class T, class Write, class Read>
void expect_round_trip(const T& record, Write write, Read read, int i) {
  auto text = compact_json(write(record));
  auto value = parse_json_object(text);
  ASSERT_TRUE(value) << i << ": " << text;
  auto again = read(*value);
  ASSERT_TRUE(again) << i << ": " << document_error_name(again.error()) << " " << text;
  ASSERT_TRUE(*again == record) << i << ": " << text;
}

TEST(SyncRoundTripTest, GeneratedRecordsReadBackUnchanged) {
  RecordGenerator gen(45);
  for (int i = 0; i < 10000; ++i) {
    auto category = static_cast<Category>(gen.below(3));
    auto [record_id, data] = gen.data(category);
    RecordContent content;
    if (gen.below(4) != 0) content = data;
    switch (i % 3) {
      case 0:
        expect_round_trip(SyncedRecord{record_id, gen.uuid(), category, gen.safe(1), content}, synced_record_to_json,
                          read_synced_record, i);
        break;
      case 1: {
        RecordEnvelope e{gen.text(), gen.safe(1), gen.safe(1), category, gen.uuid(),  gen.uuid(),
                         record_id,  gen.uuid(),  gen.safe(),  content,  std::nullopt};
        if (category == Category::transcripts) e.history_enrollment_id = gen.uuid();
        expect_round_trip(e, record_envelope_json, read_record_envelope, i);
        break;
      }
      default:
        expect_round_trip(
            CategoryRecord{record_id, gen.uuid(), data}, category_record_json,
            [&](const json::Value& v) { return read_category_record(v, category); }, i);
    }
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace quorin::api::account_sync
