#include <gtest/gtest.h>

#include "vocabulary/document.h"

namespace quorin::api {
namespace {

constexpr std::string_view kEmpty = R"({"hints":[],"corrections":[],"snippets":[]})";
constexpr std::string_view kEmptyTag = "\"v1-d2be77e4ff752eaf40de9a8e4810f7bcb00252ae013c8353a59c247388ea9237\"";
constexpr std::string_view kDocumentId = "6f1c2a4e-8b3d-4c5e-9a7f-0123456789ab";

Result<VocabularyDocument, std::string> read(std::string_view text) {
  auto value = json::parse_strict(text);
  if (!value) return std::unexpected(value.error());
  return VocabularyDocument::from_json(*value);
}

std::string reread(std::string_view text) {
  auto d = read(text);
  return d ? to_json_text(*d) : "refused: " + d.error();
}

HintEntry hint(std::string text, std::optional<Uuid> id = std::nullopt, bool enabled = true) {
  return {id, std::move(text), enabled};
}

TEST(VocabularyDocument, ReadingAndWritingBackTable) {
  struct Case {
    const char* name;
    std::string_view input;
    std::string_view written;  // empty: refused
  };
  const std::string hyphen_upper =
      R"({"hints":[{"id":"6F1C2A4E-8B3D-4C5E-9A7F-0123456789AB","text":"a","enabled":true}],"corrections":[],"snippets":[]})";
  const std::string canonical =
      R"({"hints":[{"id":"6f1c2a4e-8b3d-4c5e-9a7f-0123456789ab","text":"a","enabled":true}],"corrections":[],"snippets":[]})";
  const Case cases[] = {
      {"empty document", kEmpty, kEmpty},
      {"keys in any order",
       R"({ "snippets":[{"text":"Best\nregards","enabled":false,"phrase":"sign off"}], "hints":[{"enabled":true,"text":"Quorin","id":null}], "corrections":[{"to":"the","from":"teh","enabled":true}] })",
       R"({"hints":[{"text":"Quorin","enabled":true}],"corrections":[{"from":"teh","to":"the","enabled":true}],"snippets":[{"phrase":"sign off","text":"Best\nregards","enabled":false}]})"},
      {"upper-case id", hyphen_upper, canonical},
      {"id without hyphens",
       R"({"hints":[{"id":"6f1c2a4e8b3d4c5e9a7f0123456789ab","text":"a","enabled":true}],"corrections":[],"snippets":[]})",
       canonical},
      {"braced id",
       R"({"hints":[{"id":"{6f1c2a4e-8b3d-4c5e-9a7f-0123456789ab}","text":"a","enabled":true}],"corrections":[],"snippets":[]})",
       canonical},
      {"urn id",
       R"({"hints":[{"id":"urn:uuid:6f1c2a4e-8b3d-4c5e-9a7f-0123456789ab","text":"a","enabled":true}],"corrections":[],"snippets":[]})",
       canonical},
      {"positional document", R"([[],[],[]])", kEmpty},
      {"positional hint", R"({"hints":[[null,"a",true]],"corrections":[],"snippets":[]})",
       R"({"hints":[{"text":"a","enabled":true}],"corrections":[],"snippets":[]})"},
      {"empty text is read", R"({"hints":[{"text":"","enabled":true}],"corrections":[],"snippets":[]})",
       R"({"hints":[{"text":"","enabled":true}],"corrections":[],"snippets":[]})"},
      {"escapes",
       R"({"hints":[{"text":"a\"b\\c\u0001\u0008/\u007f\u05d0\ud83d\ude00","enabled":true}],"corrections":[],"snippets":[]})",
       "{\"hints\":[{\"text\":\"a\\\"b\\\\c\\u0001\\b/"
       "\x7f\xd7\x90\xf0\x9f\x98\x80\",\"enabled\":true}],\"corrections\":[],\"snippets\":[]}"},
      {"empty id", R"({"hints":[{"id":"","text":"a","enabled":true}],"corrections":[],"snippets":[]})", ""},
      {"id one character short",
       R"({"hints":[{"id":"6f1c2a4e-8b3d-4c5e-9a7f-0123456789a","text":"a","enabled":true}],"corrections":[],"snippets":[]})",
       ""},
      {"numeric id", R"({"hints":[{"id":7,"text":"a","enabled":true}],"corrections":[],"snippets":[]})", ""},
      {"missing enabled", R"({"hints":[{"text":"a"}],"corrections":[],"snippets":[]})", ""},
      {"enabled as 1", R"({"hints":[{"text":"a","enabled":1}],"corrections":[],"snippets":[]})", ""},
      {"enabled as text", R"({"hints":[{"text":"a","enabled":"true"}],"corrections":[],"snippets":[]})", ""},
      {"enabled null", R"({"hints":[{"text":"a","enabled":null}],"corrections":[],"snippets":[]})", ""},
      {"text null", R"({"hints":[{"text":null,"enabled":true}],"corrections":[],"snippets":[]})", ""},
      {"hint as plain string", R"({"hints":["a"],"corrections":[],"snippets":[]})", ""},
      {"no snippets", R"({"hints":[],"corrections":[]})", ""},
      {"hints null", R"({"hints":null,"corrections":[],"snippets":[]})", ""},
      {"fourth key", R"({"hints":[],"corrections":[],"snippets":[],"more":[]})", ""},
      {"hints twice", R"({"hints":[],"hints":[],"corrections":[],"snippets":[]})", ""},
      {"entry extra key", R"({"hints":[{"text":"a","enabled":true,"x":1}],"corrections":[],"snippets":[]})", ""},
      {"id twice null", R"({"hints":[{"id":null,"id":null,"text":"a","enabled":true}],"corrections":[],"snippets":[]})",
       ""},
      {"positional hint too short", R"({"hints":[[null,"a"]],"corrections":[],"snippets":[]})", ""},
      {"positional hint too long", R"({"hints":[[null,"a",true,1]],"corrections":[],"snippets":[]})", ""},
      {"trailing comma", R"({"hints":[],"corrections":[],"snippets":[],})", ""},
      {"raw control character",
       "{\"hints\":[{\"text\":\"a\x01\",\"enabled\":true}],\"corrections\":[],\"snippets\":[]}", ""},
      {"lone surrogate", R"({"hints":[{"text":"\ud800","enabled":true}],"corrections":[],"snippets":[]})", ""},
      {"text after the value", std::string_view(R"({"hints":[],"corrections":[],"snippets":[]}x)"), ""},
  };
  for (const auto& c : cases) {
    auto got = read(c.input);
    if (c.written.empty()) {
      EXPECT_FALSE(got) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error();
      EXPECT_EQ(to_json_text(*got), c.written) << c.name;
      EXPECT_EQ(reread(to_json_text(*got)), c.written) << c.name;
    }
  }
}

TEST(VocabularyDocument, SizesAndValueForm) {
  auto id = *Uuid::parse(kDocumentId);
  VocabularyDocument one{{hint("a", id)}, {}, {}};
  EXPECT_EQ(to_json_text(one).size(), 114u);
  VocabularyDocument two{{hint("a", id), hint("a", id)}, {}, {}};
  EXPECT_EQ(to_json_text(two).size(), 186u);
  VocabularyDocument costs{{hint("")}, {{std::nullopt, "", "", true}}, {{std::nullopt, "", "", false}}};
  EXPECT_EQ(to_json_text(costs).size(), kEmpty.size() + 26 + 34 + 39);

  EXPECT_EQ(to_json_value(*read(R"({"snippets":[],"hints":[{"text":"a","enabled":true}],"corrections":[]})")),
            to_json_value(*read(R"({ "hints" : [ {"enabled":true, "text":"a"} ], "corrections":[], "snippets":[] })")));
  VocabularyDocument with_id{{hint("a", id)}, {}, {}};
  VocabularyDocument without_id{{hint("a")}, {}, {}};
  EXPECT_NE(to_json_value(with_id), to_json_value(without_id));
  EXPECT_EQ(vocabulary_etag(VocabularyDocument{}), kEmptyTag);
  EXPECT_EQ(vocabulary_etag(VocabularyDocument{}).size(), 69u);
}

TEST(VocabularyLimits, ValidateVocabularyTable) {
  const std::string hebrew_4096 = [] {
    std::string s;
    for (int i = 0; i < 4096; ++i) s += "\xd7\x90";
    return s;
  }();
  struct Case {
    const char* name;
    Vocabulary vocabulary;
    bool ok;
  };
  std::vector<Case> cases = {
      {"empty", {}, true},
      {"200 hints", {std::vector<std::string>(200, "a"), {}, {}}, true},
      {"201 hints", {std::vector<std::string>(201, "a"), {}, {}}, false},
      {"201 corrections", {{}, std::vector<Correction>(201, {"a", "b"}), {}}, false},
      {"201 snippets", {{}, {}, std::vector<Snippet>(201, {"a", "b"})}, false},
      {"200 of each",
       {std::vector<std::string>(200, "a"), std::vector<Correction>(200, {"a", "b"}),
        std::vector<Snippet>(200, {"a", "b"})},
       true},
      {"8192 bytes", {{std::string(8192, 'x')}, {}, {}}, true},
      {"8193 bytes", {{std::string(8193, 'x')}, {}, {}}, false},
      {"4096 Hebrew letters", {{hebrew_4096}, {}, {}}, true},
      {"4097 Hebrew letters", {{hebrew_4096 + "\xd7\x90"}, {}, {}}, false},
      {"only spaces and tabs", {{" \t\n"}, {}, {}}, false},
      {"only no-break and ideographic spaces", {{"\xc2\xa0\xe3\x80\x80"}, {}, {}}, false},
      {"spaces around a letter", {{"  a  "}, {}, {}}, true},
      {"NUL", {{std::string("a\0b", 3)}, {}, {}}, false},
      {"tab and line break inside", {{"a\tb\nc"}, {}, {}}, true},
      {"blank correction target", {{}, {{"a", " "}}, {}}, false},
      {"blank snippet text", {{}, {}, {{"a", "\n"}}}, false},
  };
  // Total size at the limit: one hint filling the rest of 262,144 bytes, built from values of
  // at most 8192 bytes.
  auto filled = [](std::size_t total) {
    Vocabulary v;
    std::size_t size = kEmpty.size();
    while (size < total) {
      std::size_t room = total - size - (v.hints.empty() ? 2 : 3);  // quotes, and a comma after the first
      v.hints.push_back(std::string(std::min<std::size_t>(room, 8192), 'x'));
      size = to_json_text(v).size();
    }
    return v;
  };
  cases.push_back({"exactly 256 KiB", filled(262144), true});
  cases.push_back({"one byte more", filled(262145), false});
  auto escaped = filled(262144);
  escaped.hints.back().replace(0, 1, "\n");  // counts two bytes
  cases.push_back({"an escape pushes it over", escaped, false});
  for (const auto& c : cases) {
    auto got = validate_vocabulary(c.vocabulary);
    EXPECT_EQ(got.has_value(), c.ok) << c.name;
    if (!got) {
      EXPECT_EQ(got.error(), vocabulary_limits_error()) << c.name;
    }
  }
  EXPECT_EQ(vocabulary_limits_error().message,
            "Use nonblank entries without NUL characters, at most 200 per category, 8192 UTF-8 bytes per value and "
            "256 KiB total.");
}

TEST(VocabularyLimits, PlainVocabularyReading) {
  auto read_plain = [](std::string_view text) { return Vocabulary::from_json(json::Value::parse(text)); };
  auto positional = read_plain(R"([["a"],[],[]])");
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->hints, std::vector<std::string>{"a"});
  auto pairs = read_plain(R"({"hints":[],"corrections":[["teh","the"]],"snippets":[["sig","Kind regards"]]})");
  ASSERT_TRUE(pairs);
  EXPECT_EQ(pairs->corrections, (std::vector<Correction>{{"teh", "the"}}));
  EXPECT_EQ(
      to_json_text(*pairs),
      R"({"hints":[],"corrections":[{"from":"teh","to":"the"}],"snippets":[{"phrase":"sig","text":"Kind regards"}]})");
  for (auto bad : {R"({"hints":[],"corrections":[]})", R"({"hints":[],"corrections":[],"snippets":[],"x":1})",
                   R"({"hints":null,"corrections":[],"snippets":[]})", R"([[],[]])",
                   R"({"hints":[],"corrections":[["a"]],"snippets":[]})"})
    EXPECT_FALSE(read_plain(bad)) << bad;
}

TEST(VocabularyLimits, ValidateDocumentTable) {
  auto id = [](std::string_view text) { return *Uuid::parse(text); };
  auto shared = id(kDocumentId);
  struct Case {
    const char* name;
    VocabularyDocument document;
    std::optional<ApiError> error;
  };
  const Case cases[] = {
      {"two entries without identity", {{hint("a"), hint("b")}, {}, {}}, std::nullopt},
      {"disabled blank correction", {{}, {{std::nullopt, "a", " ", false}}, {}}, vocabulary_limits_error()},
      {"hint and snippet share an identity",
       {{hint("a", shared)}, {}, {{shared, "p", "t", true}}},
       vocabulary_identity_error()},
      {"reserved identity",
       {{hint("a", id("00000000-0000-4000-8000-000000000001"))}, {}, {}},
       vocabulary_identity_error()},
      {"last reserved identity",
       {{hint("a", id("00000000-0000-4000-8000-ffffffffffff"))}, {}, {}},
       vocabulary_identity_error()},
      {"just outside the range", {{hint("a", id("00000000-0000-4000-8001-000000000000"))}, {}, {}}, std::nullopt},
      {"limits before identities", {std::vector<HintEntry>(201, hint("a", shared)), {}, {}}, vocabulary_limits_error()},
  };
  for (const auto& c : cases) {
    auto got = validate_vocabulary_document(c.document);
    if (c.error) {
      EXPECT_EQ(got, std::unexpected(*c.error)) << c.name;
    } else {
      EXPECT_TRUE(got) << c.name;
    }
  }
}

TEST(VocabularyDocument, IdentitiesConversionAndEffectiveForm) {
  auto id = *Uuid::parse(kDocumentId);
  VocabularyDocument d{{hint("a", id), hint("b", std::nullopt, false)},
                       {{std::nullopt, "teh", "the", true}},
                       {{std::nullopt, "sig", "Kind regards", false}}};
  EXPECT_EQ(effective_vocabulary(d), (Vocabulary{{"a"}, {{"teh", "the"}}, {}}));
  auto copy = d;
  EXPECT_TRUE(assign_missing_entry_ids(copy));
  EXPECT_EQ(copy.hints[0].id, id);
  EXPECT_TRUE(copy.hints[1].id && copy.corrections[0].id && copy.snippets[0].id);
  EXPECT_NE(copy.hints[1].id, copy.corrections[0].id);
  EXPECT_EQ(copy.hints[1].text, "b");
  EXPECT_FALSE(assign_missing_entry_ids(copy));

  auto converted = document_from_vocabulary({{"x", "y"}, {{"a", "b"}}, {{"p", "q"}}});
  EXPECT_EQ(
      to_json_text(converted),
      R"({"hints":[{"text":"x","enabled":true},{"text":"y","enabled":true}],"corrections":[{"from":"a","to":"b","enabled":true}],"snippets":[{"phrase":"p","text":"q","enabled":true}]})");
}

}  // namespace
}  // namespace quorin::api
