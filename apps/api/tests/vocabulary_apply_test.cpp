#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "speech/unicode.h"
#include "vocabulary/apply.h"

namespace quorin::api {
namespace {

// E«…» and F«…» in the cases below, written as "E:" and "F:" prefixes.
using Segments = std::vector<std::string>;

Segments describe(const ProcessedText& p) {
  Segments out;
  for (const auto& s : p.segments) out.push_back((s.kind == ProcessedSegment::Kind::fixed ? "F:" : "E:") + s.text);
  return out;
}

Correction cor(std::string from, std::string to) { return {std::move(from), std::move(to)}; }
Snippet snip(std::string phrase, std::string text) { return {std::move(phrase), std::move(text)}; }

TEST(ApplyVocabulary, CasesTable) {
  struct Case {
    const char* name;
    std::vector<Snippet> snippets;
    std::vector<Correction> corrections;
    std::string text;
    std::string rendered;
    Segments segments;  // checked when given
  };
  const Case cases[] = {
      {"earlier find wins over the kind",
       {snip("my address", "12 Main St")},
       {cor("address", "addr")},
       "Send my address please",
       "Send 12 Main St please",
       {"E:Send ", "F:12 Main St", "E: please"}},
      {"longest first", {}, {cor("new", "New"), cor("new york", "New York")}, "I love new york", "I love New York", {}},
      {"equal length: list order", {}, {cor("ab", "first"), cor("ab", "second")}, "ab", "first", {}},
      {"not inside a longer word", {}, {cor("cat", "dog")}, "concatenate cat", "concatenate dog", {}},
      {"snippet case and spacing",
       {snip("sign off", "Best regards")},
       {},
       "Sign   Off.",
       "Best regards",
       {"F:Best regards", "E:."}},
      {"snippet across a line break and a no-break space",
       {snip("sign off", "Best regards")},
       {},
       "ok\nsign\n\xc2\xa0off",
       "ok\nBest regards",
       {}},
      {"phrase space needs text space", {snip("sign off", "X")}, {}, "signoff", "signoff", {}},
      {"corrections are case-sensitive", {}, {cor("teh", "the")}, "Teh cat and teh dog", "Teh cat and the dog", {}},
      {"corrections are space-exact", {}, {cor("new york", "NY")}, "new  york", "new  york", {}},
      {"snippet before correction at one position", {snip("hello", "hi")}, {cor("HELLO", "Hello")}, "HELLO", "hi", {}},
      {"adjacent finds and boundaries", {}, {cor("a", "b")}, "a a aa", "b b aa", {"F:b", "E: ", "F:b", "E: aa"}},
      {"apostrophe is a boundary", {}, {cor("t", "T")}, "don't", "don'T", {}},
      {"hyphen is a boundary", {}, {cor("enter", "ENTER")}, "re-enter", "re-ENTER", {}},
      {"underscore and digits are word characters", {}, {cor("x", "y")}, "a_x x1 x", "a_x x1 y", {}},
      {"phrase ending in a space before a word", {snip("hello ", "HI")}, {}, "hello world", "hello world", {}},
      {"phrase ending in a space before a comma", {snip("hello ", "HI")}, {}, "hello, world", "hello, world", {}},
      {"phrase ending in a space before two spaces", {snip("hello ", "HI")}, {}, "hello  ", "HI", {"F:HI"}},
      {"only punctuation outside the finds",
       {snip("sig", "Kind regards")},
       {},
       "  Sig. Sig.",
       "Kind regards. Kind regards",
       {"E:  ", "F:Kind regards", "E:. ", "F:Kind regards", "E:."}},
      {"words outside keep everything", {snip("sig", "Kind regards")}, {}, "Sig, thanks", "Kind regards, thanks", {}},
      {"replacement is not scanned again", {}, {cor("a", "a a"), cor("b", "a")}, "a b", "a a a", {}},
      {"same phrase with more spaces sorts first",
       {snip("sign off", "short"), snip("sign  off", "long")},
       {},
       "sign off",
       "long",
       {}},
      // The Kelvin sign (three bytes) lowercases to k: its rule sorts before «k.» and wins with the
      // shorter find.
      {"byte length decides, not the length matched",
       {snip("k.", "A"), snip("\xe2\x84\xaa", "B")},
       {},
       "k.",
       "B",
       {"F:B", "E:."}},
      {"empty text", {snip("x", "y")}, {cor("a", "b")}, "", "", {}},
      {"no rules", {}, {}, "plain text", "plain text", {"E:plain text"}},
      // Hebrew: letters and points are word characters; maqaf and geresh-like punctuation are not.
      {"Hebrew word",
       {},
       {cor("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d!")},
       "\xd7\x90\xd7\x9e\xd7\xa8 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d",  // "אמר שלום"
       "\xd7\x90\xd7\x9e\xd7\xa8 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d!",
       {}},
      {"Hebrew prefix letter keeps a word whole",
       {},
       {cor("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", "X")},
       "\xd7\x95\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d",  // "ושלום": the correction is inside a word
       "\xd7\x95\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d",
       {}},
      {"Hebrew after maqaf",
       {},
       {cor("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", "X")},
       "\xd7\x91\xd7\x9c\xd7\x99\xd6\xbe\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d",  // "בלי־שלום"
       "\xd7\x91\xd7\x9c\xd7\x99\xd6\xbeX",
       {}},
      {"Hebrew point continues the word",
       {},
       {cor("\xd7\x91", "X")},
       "\xd7\x91\xd6\xbc \xd7\x91",  // "בּ ב": a dagesh after the letter keeps the first one from matching
       "\xd7\x91\xd6\xbc X",
       {}},
      {"mixed Hebrew and English",
       {snip("quorin app", "Quorin")},
       {cor("\xd7\x90\xd7\xa4\xd7\x9c\xd7\x99\xd7\xa7\xd7\xa6\xd7\x99\xd7\x94", "app")},
       "\xd7\x94\xd7\xa4\xd7\xa2\xd7\x9c\xd7\xaa\xd7\x99 QUORIN  App \xd7\x95\xd7\x92\xd7\x9d "
       "\xd7\x90\xd7\xa4\xd7\x9c\xd7\x99\xd7\xa7\xd7\xa6\xd7\x99\xd7\x94.",
       "\xd7\x94\xd7\xa4\xd7\xa2\xd7\x9c\xd7\xaa\xd7\x99 Quorin \xd7\x95\xd7\x92\xd7\x9d app.",
       {}},
      {"English directly after a Hebrew letter is inside a word",
       {},
       {cor("app", "X")},
       "\xd7\x90"
       "app app",
       "\xd7\x90"
       "app X",
       {}},
      // Case: per-character full lowercase, no case folding.
      {"non-ASCII lowercase", {snip("\xc3\xa9t\xc3\xa9", "summer")}, {}, "\xc3\x89T\xc3\x89!", "summer", {}},
      {"sharp s does not match SS",
       {snip("stra\xc3\x9f"
             "e",
             "street")},
       {},
       "STRASSE",
       "STRASSE",
       {}},
      {"Greek capitals with accent",
       {snip("\xcf\x83\xce\xbf\xcf\x86\xce\xaf\xce\xb1", "wisdom")},
       {},
       "\xce\xa3\xce\x9f\xce\xa6\xce\x8a\xce\x91",
       "wisdom",
       {}},
      // One phrase character against one text character: the two-character lowercase of a
      // dotted capital I is not matched by its two characters written out.
      {"one character against one", {snip("\xc4\xb0stanbul", "city")}, {}, "i\xcc\x87stanbul", "i\xcc\x87stanbul", {}},
  };
  for (const auto& c : cases) {
    Vocabulary v{{}, c.corrections, c.snippets};
    auto processed = apply_vocabulary(c.text, v);
    ASSERT_TRUE(processed) << c.name;
    EXPECT_EQ(processed->input, c.text) << c.name;
    EXPECT_EQ(render_processed_text(*processed), c.rendered) << c.name;
    if (!c.segments.empty()) {
      EXPECT_EQ(describe(*processed), c.segments) << c.name;
    }
    // Invariants: no empty or adjacent editable segments.
    const auto& segs = processed->segments;
    for (std::size_t i = 0; i < segs.size(); ++i) {
      if (segs[i].kind != ProcessedSegment::Kind::editable) continue;
      EXPECT_FALSE(segs[i].text.empty()) << c.name;
      if (i + 1 < segs.size()) {
        EXPECT_EQ(segs[i + 1].kind, ProcessedSegment::Kind::fixed) << c.name;
      }
    }
  }
}

TEST(ApplyVocabulary, HintsNeverChangeTheTextAndInvalidVocabulariesFail) {
  auto hinted = apply_vocabulary("Quorin", Vocabulary{{"Quorin", "quorin"}, {}, {}});
  ASSERT_TRUE(hinted);
  EXPECT_EQ(describe(*hinted), Segments{"E:Quorin"});

  Vocabulary too_many{{}, std::vector<Correction>(201, cor("a", "b")), {}};
  Vocabulary too_long{{}, {}, {snip("a", std::string(8193, 'x'))}};
  for (const auto* v : {&too_many, &too_long}) {
    auto got = apply_vocabulary("a", *v);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), vocabulary_limits_error());
  }
}

TEST(ApplyVocabulary, MergingCleanedSpans) {
  Vocabulary address{{}, {}, {snip("my address", "12 Main St")}};
  auto p = *apply_vocabulary("Send my address please", address);
  EXPECT_EQ(editable_spans(p), (std::vector<std::string_view>{"Send ", " please"}));
  EXPECT_EQ(merge_cleaned_spans(p, {"Send ", " please."}), "Send 12 Main St please.");
  for (const auto& wrong : {std::vector<std::string>{"one"}, std::vector<std::string>{"a", "b", "c"}}) {
    auto got = merge_cleaned_spans(p, wrong);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(),
              ApiError::permanent(ErrorCode::invalid_provider_response,
                                  "Cleanup did not return every editable span; keep the original processed text."));
  }
  // The leaving-out rule is decided on the text before cleanup.
  auto lone = *apply_vocabulary("Sig.", Vocabulary{{}, {}, {snip("sig", "Kind regards")}});
  EXPECT_EQ(merge_cleaned_spans(lone, {"Hello there."}), "Kind regards");
  auto empty = *apply_vocabulary("", address);
  EXPECT_TRUE(empty.segments.empty());
  EXPECT_TRUE(editable_spans(empty).empty());
  EXPECT_EQ(merge_cleaned_spans(empty, {}), "");
}

// The rules tried one by one at every position, as the matching is defined, against the indexed
// search, over random vocabularies and texts from a small alphabet full of near misses.
std::vector<ProcessedSegment> literal_scan(std::string_view text, const Vocabulary& v) {
  struct Rule {
    std::string_view pattern, replacement;
    bool snippet;
  };
  std::vector<Rule> rules;
  for (const auto& s : v.snippets) rules.push_back({s.phrase, s.text, true});
  for (const auto& c : v.corrections) rules.push_back({c.from, c.to, false});
  std::stable_sort(rules.begin(), rules.end(), [](const Rule& a, const Rule& b) {
    return a.snippet != b.snippet ? a.snippet : a.pattern.size() > b.pattern.size();
  });
  auto skip_space = [](std::string_view s, std::size_t& i) {
    for (std::size_t next = i; i < s.size() && unicode::is_white_space(unicode::next_char(s, next)); next = i) i = next;
  };
  auto phrase_end = [&](std::string_view phrase, std::size_t pos) -> std::optional<std::size_t> {
    std::size_t p = 0, t = pos;
    for (;;) {
      if (p >= phrase.size()) return t;
      if (t >= text.size()) return std::nullopt;
      UChar32 pc = unicode::next_char(phrase, p), tc = unicode::next_char(text, t);
      if (unicode::is_white_space(pc) && unicode::is_white_space(tc)) {
        skip_space(phrase, p);
        skip_space(text, t);
      } else if (!(unicode::lowercase(pc) == unicode::lowercase(tc))) {
        return std::nullopt;
      }
    }
  };
  std::vector<ProcessedSegment> out;
  std::size_t pos = 0, pending = 0;
  while (pos < text.size()) {
    bool matched = false;
    if (pos == 0 || !unicode::is_word_char(unicode::char_before(text, pos))) {
      for (const auto& r : rules) {
        std::optional<std::size_t> end;
        if (r.snippet)
          end = phrase_end(r.pattern, pos);
        else if (text.substr(pos).starts_with(r.pattern))
          end = pos + r.pattern.size();
        std::size_t at = end.value_or(0);
        if (!end || (*end < text.size() && unicode::is_word_char(unicode::next_char(text, at)))) continue;
        if (pos > pending) out.push_back(ProcessedSegment::editable(text.substr(pending, pos - pending)));
        out.push_back(ProcessedSegment::fixed(r.replacement));
        pos = pending = *end;
        matched = true;
        break;
      }
    }
    if (!matched) unicode::next_char(text, pos);
  }
  if (pending < text.size()) out.push_back(ProcessedSegment::editable(text.substr(pending)));
  return out;
}

TEST(ApplyVocabulary, SameFindsAsTryingEveryRuleInOrder) {
  // Few letters, so that patterns overlap and nest; plus the characters the rules treat apart.
  const std::vector<std::string> alphabet = {"a",        "a",        "A",        "k",        "k", "\xe2\x84\xaa",
                                             " ",        " ",        "  ",       "\t",       ".", "'",
                                             "\xd7\x90", "\xd6\xbc", "\xc3\x89", "\xc3\xa9", "_"};
  std::mt19937 rng(20261213);
  auto piece = [&](std::size_t max_len) {
    std::string s;
    for (std::size_t n = 1 + rng() % max_len; n > 0; --n) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  int finds = 0;
  for (int round = 0; round < 3000; ++round) {
    Vocabulary v;
    for (int i = rng() % 8; i > 0; --i) v.snippets.push_back({piece(4), "S" + std::to_string(i)});
    for (int i = rng() % 8; i > 0; --i) v.corrections.push_back({piece(3), "C" + std::to_string(i)});
    if (!validate_vocabulary(v)) continue;  // a blank pattern
    std::string text = piece(30);
    auto got = apply_vocabulary(text, v);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->segments, literal_scan(text, v)) << "text: " << text;
    finds += std::count_if(got->segments.begin(), got->segments.end(),
                           [](const auto& seg) { return seg.kind == ProcessedSegment::Kind::fixed; });
  }
  EXPECT_GT(finds, 300);  // the test exercises finds, not only misses
}

// The largest vocabulary the limits allow, every rule a near miss of the text, and one that
// matches at the very end: the result is the same as a rule-by-rule reading expects.
TEST(ApplyVocabulary, FourHundredRulesWorstCase) {
  Vocabulary v;
  for (int i = 0; i < 200; ++i) {
    v.snippets.push_back(snip("word" + std::to_string(i) + " tail", "S" + std::to_string(i)));
    v.corrections.push_back(cor("word" + std::to_string(i) + "x", "C" + std::to_string(i)));
  }
  v.corrections.back() = cor("word", "W");  // the shortest pattern, tried last
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "word" + std::to_string(i % 200) + " ";
  text += "WORD199   TAIL";
  auto p = apply_vocabulary(text, v);
  ASSERT_TRUE(p);
  // "word<n> " never matches a snippet (no tail) nor a longer correction (no x); nothing is
  // replaced but the final snippet.
  ASSERT_EQ(p->segments.size(), 2u);
  EXPECT_EQ(p->segments[1], ProcessedSegment::fixed("S199"));
  EXPECT_EQ(p->segments[0].text.size(), text.size() - 14);
}

}  // namespace
}  // namespace quorin::api
