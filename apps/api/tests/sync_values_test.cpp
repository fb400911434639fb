// The strict checks of synchronised documents and the readers of what a record carries:
// settings, dictionary entries, transcripts and the live/deleted wrapper.
#include <gtest/gtest.h>

#include <functional>

#include "account_sync/values.h"
#include "sync_support.h"

namespace quorin::api::account_sync {
namespace {

using testing::code_of;
using testing::id;
using testing::parse;

std::string repeat(std::string_view piece, std::size_t n) {
  std::string s;
  s.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) s += piece;
  return s;
}

std::string nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

TEST(SyncChecksTest, ParseJsonObject) {
  const std::pair<std::string, const char*> cases[] = {
      {R"({"a":1,"b":[true,null,"שלום"]})", "ok"},
      {"[1]", "ok"},  // any kind; the caller asks for an object
      {"{}\n\n  \r\t", "ok"},
      {nested(127), "ok"},
      {nested(128), "malformed_json"},
      {R"({"a":1,"a":2})", "malformed_json"},
      {R"([{"a":1,"a":1}])", "malformed_json"},
      {R"({"a":1,"\u0061":2})", "malformed_json"},
      {"{} x", "malformed_json"},
      {"\xEF\xBB\xBF{}", "malformed_json"},
      {"1e400", "malformed_json"},
      {R"("\ud800")", "malformed_json"},
      {"\"\xC3\"", "malformed_json"},
      {"\"a\nb\"", "malformed_json"},
  };
  for (const auto& [text, code] : cases) EXPECT_EQ(code_of(parse_json_object(text)), code) << text.substr(0, 40);
}

TEST(SyncChecksTest, MemberChecks) {
  auto fields = [](const char* text, std::initializer_list<std::string_view> names) {
    return code_of(json_check_object_fields(parse(text), names));
  };
  EXPECT_EQ(fields(R"({"A":1,"B":2})", {"A", "B"}), "ok");
  EXPECT_EQ(fields(R"({"A":1})", {"A", "B"}), "unexpected_fields");
  EXPECT_EQ(fields(R"({"A":1,"B":2,"C":3})", {"A", "B"}), "unexpected_fields");
  EXPECT_EQ(fields(R"({"A":1,"C":3})", {"A", "B"}), "unexpected_fields");
  EXPECT_EQ(fields("[]", {"A", "B"}), "not_an_object");
  EXPECT_EQ(fields(R"("A")", {"A", "B"}), "not_an_object");
  EXPECT_EQ(fields("null", {"A", "B"}), "not_an_object");
  EXPECT_EQ(fields("{}", {}), "ok");
  EXPECT_EQ(fields(R"({"A":1})", {}), "unexpected_fields");

  // One member "v" of each case, through each member reader.
  struct Case {
    const char* value;
    const char* safe;
    const char* positive;
    const char* uuid;
  } cases[] = {
      {"0", "ok", "not_positive", "not_a_string"},
      {"1", "ok", "ok", "not_a_string"},
      {"9007199254740991", "ok", "ok", "not_a_string"},
      {"9007199254740992", "not_a_safe_integer", "not_a_safe_integer", "not_a_string"},
      {"-1", "not_a_safe_integer", "not_a_safe_integer", "not_a_string"},
      {"-0", "not_a_safe_integer", "not_a_safe_integer", "not_a_string"},
      {"1.0", "not_a_safe_integer", "not_a_safe_integer", "not_a_string"},
      {R"("1")", "not_a_safe_integer", "not_a_safe_integer", "invalid_uuid"},
      {R"("5b8e2d4f-6a1c-4e3b-9d7f-0c2a4e6b8d1f")", "not_a_safe_integer", "not_a_safe_integer", "ok"},
      {R"("5B8E2D4F-6A1C-4E3B-9D7F-0C2A4E6B8D1F")", "not_a_safe_integer", "not_a_safe_integer", "invalid_uuid"},
      {R"("{5b8e2d4f-6a1c-4e3b-9d7f-0c2a4e6b8d1f}")", "not_a_safe_integer", "not_a_safe_integer", "invalid_uuid"},
      {R"("urn:uuid:5b8e2d4f-6a1c-4e3b-9d7f-0c2a4e6b8d1f")", "not_a_safe_integer", "not_a_safe_integer",
       "invalid_uuid"},
      {R"("5b8e2d4f6a1c4e3b9d7f0c2a4e6b8d1f")", "not_a_safe_integer", "not_a_safe_integer", "invalid_uuid"},
  };
  for (const auto& c : cases) {
    auto v = parse(std::string(R"({"v":)") + c.value + "}");
    const auto& m = v.get_ref<const Members&>();
    EXPECT_EQ(code_of(json_safe_integer_field(m, "v")), c.safe) << c.value;
    EXPECT_EQ(code_of(json_positive_integer_field(m, "v")), c.positive) << c.value;
    EXPECT_EQ(code_of(json_uuid_field(m, "v")), c.uuid) << c.value;
  }
  auto m = parse(R"({"kind":"setting","other":"Setting","n":1,"b":true})");
  const auto& members = m.get_ref<const Members&>();
  EXPECT_EQ(code_of(json_enum_field(members, "kind", "setting")), "ok");
  EXPECT_EQ(code_of(json_enum_field(members, "other", "setting")), "unexpected_value");
  EXPECT_EQ(code_of(json_enum_field(members, "n", "setting")), "not_a_string");
  EXPECT_EQ(code_of(json_bool_field(members, "b")), "ok");
  EXPECT_EQ(code_of(json_bool_field(members, "n")), "not_a_boolean");
  EXPECT_EQ(code_of(json_string_field(members, "n")), "not_a_string");
}

TEST(SyncChecksTest, SafeModelIds) {
  const std::pair<std::string, bool> cases[] = {
      {"gpt-4o-transcribe", true},
      {"anthropic/claude-3.5:beta", true},
      {"org_x/model~1.2-q4", true},
      {std::string(256, 'a'), true},
      {"", false},
      {std::string(257, 'a'), false},
      {"-model", false},
      {".model", false},
      {"_model", false},
      {"gpt 4", false},
      {"מודל", false},
      {"gpt..4", false},
      {"a/../b", false},
      {"a//b", false},
      {"a/b/", false},
      {"a\\b", false},
  };
  for (const auto& [text, safe] : cases) EXPECT_EQ(is_safe_model_id(text), safe) << text;
}

std::string live(std::string_view data) { return std::string(R"({"state":"live","data":)") + std::string(data) + "}"; }

std::string polish(const std::string& instructions, std::string_view formatting = "") {
  return R"({"kind":"setting","key":"polish_instructions","value":{"instructions":)" +
         json::Value(instructions).dump() + R"(,"formatting":)" +
         std::string(formatting.empty()
                         ? R"({"rewrite":"light","layout":"automatic","lists":false,"remove_fillers":true,)"
                           R"("self_corrections":true,"spoken_punctuation":false})"
                         : formatting) +
         "}}";
}

std::string setting(std::string_view key, std::string_view value) {
  return std::string(R"({"kind":"setting","key":")") + std::string(key) + R"(","value":)" + std::string(value) + "}";
}

std::string hint(const std::string& text) {
  return R"({"kind":"hint","enabled":true,"text":)" + json::Value(text).dump() + "}";
}

TEST(SyncValuesTest, EntryStateCodes) {
  using C = Category;
  const std::string theme_id = "00000000-0000-4000-8000-000000000008";
  const std::string entry_id = "5b8e2d4f-6a1c-4e3b-9d7f-0c2a4e6b8d1f";
  auto id_of = [&](C c) { return c == C::settings ? theme_id : entry_id; };
  auto cleanup = [](std::string_view provider, std::string_view model, std::string_view tail) {
    return setting("cleanup", std::string(R"({"mode":"enabled","selection":{"provider":")") + std::string(provider) +
                                  R"(","model":")" + std::string(model) + "\"}" + std::string(tail) + "}");
  };
  struct Case {
    const char* what;
    Category category;
    std::string state;
    const char* code;
    std::string id_text = "";
  } cases[] = {
      // Settings.
      {"theme dark", C::settings, live(setting("theme", R"("dark")")), "ok"},
      {"theme Dark", C::settings, live(setting("theme", R"("Dark")")), "unexpected_value"},
      {"theme a number", C::settings, live(setting("theme", "1")), "not_a_string"},
      {"unknown key", C::settings, live(setting("Theme", R"("dark")")), "unknown_setting"},
      {"key a number", C::settings, live(R"({"kind":"setting","key":8,"value":"dark"})"), "not_a_string"},
      {"kind other", C::settings, live(R"({"kind":"settings","key":"theme","value":"dark"})"), "unexpected_value"},
      {"value missing", C::settings, live(R"({"kind":"setting","key":"theme"})"), "unexpected_fields"},
      {"data a text", C::settings, live(R"("theme")"), "not_an_object"},
      {"theme under the id of delivery", C::settings, live(setting("theme", R"("dark")")), "id_mismatch",
       "00000000-0000-4000-8000-000000000007"},
      {"theme under an entry's id", C::settings, live(setting("theme", R"("dark")")), "id_mismatch", entry_id},
      {"ui language he", C::settings, live(setting("ui_language", R"("he")")), "id_mismatch"},
      {"ui language he, own id", C::settings, live(setting("ui_language", R"("he")")), "ok",
       "00000000-0000-4000-8000-000000000001"},
      {"input mixed", C::settings, live(setting("input_language", R"("mixed")")), "ok",
       "00000000-0000-4000-8000-000000000002"},
      {"translate mixed", C::settings, live(setting("output_language", R"({"mode":"translate","language":"mixed"})")),
       "unexpected_value", "00000000-0000-4000-8000-000000000003"},
      {"preserve with language", C::settings,
       live(setting("output_language", R"({"mode":"preserve","language":"en"})")), "unexpected_fields",
       "00000000-0000-4000-8000-000000000003"},
      {"translate without language", C::settings, live(setting("output_language", R"({"mode":"translate"})")),
       "unexpected_fields", "00000000-0000-4000-8000-000000000003"},
      {"language a number", C::settings, live(setting("output_language", R"({"mode":"translate","language":1})")),
       "not_a_string", "00000000-0000-4000-8000-000000000003"},
      {"output language an array", C::settings, live(setting("output_language", R"(["preserve"])")), "unexpected_value",
       "00000000-0000-4000-8000-000000000003"},
      {"local model", C::settings,
       live(setting("transcription_model", R"({"provider":"local","model":"parakeet-tdt-0-6b-v3"})")), "ok",
       "00000000-0000-4000-8000-000000000004"},
      {"model with a path", C::settings,
       live(setting("transcription_model", R"({"provider":"local","model":"../model"})")), "unsafe_model_id",
       "00000000-0000-4000-8000-000000000004"},
      {"dictation mode super", C::settings, live(setting("dictation_mode", R"("super")")), "ok",
       "00000000-0000-4000-8000-000000000005"},
      {"cleanup enabled", C::settings, live(cleanup("openai", "gpt-4o", R"(,"reasoning":"minimal")")), "ok",
       "00000000-0000-4000-8000-000000000006"},
      {"cleanup model with two stops", C::settings, live(cleanup("openai", "gpt..4", R"(,"reasoning":"low")")),
       "unsafe_model_id", "00000000-0000-4000-8000-000000000006"},
      {"cleanup provider in capitals", C::settings, live(cleanup("OpenAI", "gpt-4o", R"(,"reasoning":"low")")),
       "unexpected_value", "00000000-0000-4000-8000-000000000006"},
      {"cleanup without reasoning", C::settings, live(cleanup("openai", "gpt-4o", "")), "unexpected_fields",
       "00000000-0000-4000-8000-000000000006"},
      {"cleanup reasoning unknown", C::settings, live(cleanup("openai", "gpt-4o", R"(,"reasoning":"max")")),
       "unexpected_value", "00000000-0000-4000-8000-000000000006"},
      {"cleanup selection an array", C::settings,
       live(setting("cleanup", R"({"mode":"enabled","selection":[],"reasoning":"low"})")), "not_an_object",
       "00000000-0000-4000-8000-000000000006"},
      {"cleanup off", C::settings, live(setting("cleanup", R"({"mode":"off"})")), "ok",
       "00000000-0000-4000-8000-000000000006"},
      {"cleanup off with reasoning", C::settings, live(setting("cleanup", R"({"mode":"off","reasoning":"low"})")),
       "unexpected_fields", "00000000-0000-4000-8000-000000000006"},
      {"delivery cleaned", C::settings, live(setting("delivery", R"("cleaned")")), "ok",
       "00000000-0000-4000-8000-000000000007"},
      {"polish of 16384 bytes", C::settings, live(polish(repeat("א", 8192))), "ok",
       "00000000-0000-4000-8000-000000000009"},
      {"polish of 16385 bytes", C::settings, live(polish(repeat("א", 8192) + "a")), "invalid_polish_instructions",
       "00000000-0000-4000-8000-000000000009"},
      {"polish blank", C::settings, live(polish(" \n\u3000\n ")), "invalid_polish_instructions",
       "00000000-0000-4000-8000-000000000009"},
      {"polish empty", C::settings, live(polish("")), "invalid_polish_instructions",
       "00000000-0000-4000-8000-000000000009"},
      {"polish with NUL", C::settings, live(polish(std::string("a\0b", 3))), "invalid_polish_instructions",
       "00000000-0000-4000-8000-000000000009"},
      {"formatting an array", C::settings, live(polish("כתוב", "[]")), "not_an_object",
       "00000000-0000-4000-8000-000000000009"},
      {"formatting short", C::settings, live(polish("כתוב", R"({"rewrite":"light"})")), "unexpected_fields",
       "00000000-0000-4000-8000-000000000009"},
      {"rewrite capitalised", C::settings,
       live(polish("כתוב", R"({"rewrite":"Light","layout":"automatic","lists":false,"remove_fillers":true,)"
                           R"("self_corrections":true,"spoken_punctuation":false})")),
       "unexpected_value", "00000000-0000-4000-8000-000000000009"},
      {"layout a number", C::settings,
       live(polish("כתוב", R"({"rewrite":"light","layout":1,"lists":false,"remove_fillers":true,)"
                           R"("self_corrections":true,"spoken_punctuation":false})")),
       "not_a_string", "00000000-0000-4000-8000-000000000009"},
      {"lists a text", C::settings,
       live(polish("כתוב", R"({"rewrite":"light","layout":"single_line","lists":"yes","remove_fillers":true,)"
                           R"("self_corrections":true,"spoken_punctuation":false})")),
       "not_a_boolean", "00000000-0000-4000-8000-000000000009"},
      // Dictionary entries.
      {"hint", C::dictionary, live(hint("ירושלים")), "ok"},
      {"hint of spaces and U+FEFF", C::dictionary, live(hint(" \xEF\xBB\xBF \xEF\xBB\xBF")), "invalid_dictionary_text"},
      {"hint of 8192 bytes", C::dictionary, live(hint(repeat("ש", 4096))), "ok"},
      {"hint of 8193 bytes", C::dictionary, live(hint(repeat("ש", 4096) + "x")), "invalid_dictionary_text"},
      {"hint with NUL", C::dictionary, live(hint(std::string("a\0", 2))), "invalid_dictionary_text"},
      {"hint under a setting's id", C::dictionary, live(hint("x")), "id_mismatch", theme_id},
      {"correction with an id", C::dictionary,
       live(R"({"kind":"correction","enabled":true,"from":"a","to":"b","id":"x"})"), "unexpected_fields"},
      {"correction to blank", C::dictionary, live(R"({"kind":"correction","enabled":true,"from":"a","to":" "})"),
       "invalid_dictionary_text"},
      {"correction to a number", C::dictionary, live(R"({"kind":"correction","enabled":true,"from":"a","to":5})"),
       "not_a_string"},
      {"snippet enabled as text", C::dictionary, live(R"({"kind":"snippet","enabled":"true","phrase":"a","text":"b"})"),
       "not_a_boolean"},
      {"data a text", C::dictionary, live(R"("hint")"), "unknown_entry_kind"},
      {"kind capitalised", C::dictionary, live(R"({"kind":"Hint","enabled":true,"text":"a"})"), "unknown_entry_kind"},
      // The wrapper.
      {"deleted", C::dictionary, R"({"state":"deleted"})", "ok"},
      {"deleted under a setting's id", C::dictionary, R"({"state":"deleted"})", "ok", theme_id},
      {"deleted with data", C::dictionary, R"({"state":"deleted","data":{}})", "unexpected_fields"},
      {"live without data", C::dictionary, R"({"state":"live"})", "unexpected_fields"},
      {"other state", C::dictionary, R"({"state":"gone"})", "unknown_content_state"},
      {"state a number", C::dictionary, R"({"state":1})", "unknown_content_state"},
      {"an array", C::dictionary, "[]", "unknown_content_state"},
  };
  for (const auto& c : cases) {
    auto record_id = id(c.id_text.empty() ? id_of(c.category) : c.id_text);
    auto content = read_entry_state(parse(c.state), c.category, record_id);
    EXPECT_EQ(code_of(content), c.code) << c.what;
    if (content && *content) {  // what was read is written back the same
      EXPECT_EQ(entry_state_json(*content), parse(c.state)) << c.what;
    }
  }
}

TEST(SyncValuesTest, TranscriptContentCodes) {
  using V = json::Value;
  const auto original = parse(R"({"kind":"original","attempt_id":"c3e5a7b9-2d4f-4a6c-8e0b-1f3a5c7e9b2d",
    "recorded_at_ms":1765700000000,"input_language":"he","output_language":{"mode":"preserve"},
    "selection":{"provider":"gemini","model":"gemini-3.8-flash"},"text":"שלום עולם"})");
  const auto edited = parse(R"({"kind":"edited","original_record_id":"9a4f6c2e-1b3d-4f5a-8c7e-2d4f6a8c0e1b",
    "parent_record_id":"9a4f6c2e-1b3d-4f5a-8c7e-2d4f6a8c0e1b","created_at_ms":0,"text":""})");
  struct Case {
    const char* what;
    const V& base;
    std::function<void(V&)> change;
    const char* code;
  } cases[] = {
      {"original", original, [](V&) {}, "ok"},
      {"edited, empty text, parent is the original", edited, [](V&) {}, "ok"},
      {"131072 ASCII characters", original, [](V& v) { v["text"] = std::string(131072, 'a'); }, "ok"},
      {"131073 ASCII characters", original, [](V& v) { v["text"] = std::string(131073, 'a'); }, "transcript_too_large"},
      {"131072 four-byte characters", original, [](V& v) { v["text"] = repeat("😀", 131072); }, "ok"},
      {"131073 Hebrew characters", original, [](V& v) { v["text"] = repeat("ש", 131073); }, "transcript_too_large"},
      {"a NUL", original, [](V& v) { v["text"] = std::string("a\0b", 3); }, "transcript_too_large"},
      {"escapes make it too large before the kind is looked at", original,
       [](V& v) {
         v["text"] = std::string(131072, '\x01');
         v["kind"] = "Original";
       },
       "transcript_too_large"},
      {"kind Original", original, [](V& v) { v["kind"] = "Original"; }, "invalid_kind"},
      {"kind a number", original, [](V& v) { v["kind"] = 1u; }, "invalid_transcript"},
      {"not an object", original, [](V& v) { v = V::array(); }, "invalid_transcript"},
      {"text null, member extra", original,
       [](V& v) {
         v["text"] = nullptr;
         v["note"] = 1u;
       },
       "invalid_text"},
      {"member extra", original, [](V& v) { v["note"] = "x"; }, "unexpected_fields"},
      {"selection missing", original, [](V& v) { v.erase("selection"); }, "unexpected_fields"},
      {"attempt instead of time", edited,
       [](V& v) {
         v.erase("created_at_ms");
         v["attempt_id"] = "c3e5a7b9-2d4f-4a6c-8e0b-1f3a5c7e9b2d";
       },
       "unexpected_fields"},
      {"attempt uppercase", original, [](V& v) { v["attempt_id"] = "C3E5A7B9-2D4F-4A6C-8E0B-1F3A5C7E9B2D"; },
       "invalid_uuid"},
      {"time 1.5", original, [](V& v) { v["recorded_at_ms"] = 1.5; }, "not_a_safe_integer"},
      {"time -1", original, [](V& v) { v["recorded_at_ms"] = -1; }, "not_a_safe_integer"},
      {"time 2^53", original, [](V& v) { v["recorded_at_ms"] = kMaxSafeInteger + 1; }, "not_a_safe_integer"},
      {"input EN", original, [](V& v) { v["input_language"] = "EN"; }, "invalid_language"},
      {"translate without language", original, [](V& v) { v["output_language"] = parse(R"({"mode":"translate"})"); },
       "unexpected_fields"},
      {"output a bare text", original, [](V& v) { v["output_language"] = "preserve"; }, "unexpected_value"},
      {"selection a text", original, [](V& v) { v["selection"] = "openai"; }, "not_an_object"},
      {"parent uppercase", edited, [](V& v) { v["parent_record_id"] = "9A4F6C2E-1B3D-4F5A-8C7E-2D4F6A8C0E1B"; },
       "invalid_uuid"},
      {"kind corrected", edited, [](V& v) { v["kind"] = "corrected"; }, "ok"},
  };
  for (const auto& c : cases) {
    auto v = c.base;
    c.change(v);
    auto record = read_transcript_content(v);
    EXPECT_EQ(code_of(record), c.code) << c.what;
    if (record) {
      EXPECT_EQ(transcript_content_json(*record), v) << c.what;
    }
  }
}

struct TestShadow {
  std::optional<json::Value> local;
};

TEST(SyncValuesTest, StaleSettingScanTakesOutWhatChanged) {
  auto theme = SettingContent{TextSetting<SettingKey::theme>{"dark"}};
  std::map<SettingKey, TestShadow> shadow = {
      {SettingKey::theme, {setting_content_json(theme)}},  // unchanged: stays
      {SettingKey::ui_language, {}},                       // now has a value: taken
      {SettingKey::delivery, {setting_content_json(SettingContent{TextSetting<SettingKey::delivery>{"raw"}})}},
      {SettingKey::input_language, {}},                                                  // both absent: stays
      {SettingKey::cleanup, {setting_content_json(SettingContent{TextModelChoice{}})}},  // value changed: taken
  };
  auto current = [&](SettingKey key) -> std::optional<SettingContent> {
    switch (key) {
      case SettingKey::theme:
        return theme;
      case SettingKey::ui_language:
        return SettingContent{TextSetting<SettingKey::ui_language>{"he"}};
      case SettingKey::cleanup:
        return SettingContent{TextModelChoice{TextModelChoice::Enabled{{ProviderId::grok, "grok-4"}, "low"}}};
      default:
        return std::nullopt;
    }
  };
  auto taken = stale_setting_scan<TestShadow>(shadow, current);
  std::vector<SettingKey> keys;
  for (const auto& [key, entry] : taken) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector{SettingKey::ui_language, SettingKey::cleanup, SettingKey::delivery}));
  EXPECT_EQ(shadow.size(), 2u);
  EXPECT_TRUE(shadow.contains(SettingKey::theme) && shadow.contains(SettingKey::input_language));
}

TEST(SyncValuesTest, SettingIdentities) {
  EXPECT_EQ(setting_record_id(SettingKey::ui_language).str(), "00000000-0000-4000-8000-000000000001");
  EXPECT_EQ(setting_record_id(SettingKey::polish_instructions).str(), "00000000-0000-4000-8000-000000000009");
  EXPECT_EQ(setting_key_for_id(id("00000000-0000-4000-8000-000000000008")), SettingKey::theme);
  EXPECT_EQ(setting_key_for_id(id("00000000-0000-4000-8000-00000000000a")), std::nullopt);
  EXPECT_EQ(setting_key_for_id(id("00000000-0000-4000-8000-000000000000")), std::nullopt);
}

}  // namespace
}  // namespace quorin::api::account_sync
