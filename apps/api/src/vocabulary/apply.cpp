#include "vocabulary/apply.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>

#include "vocabulary/unicode.h"

namespace quorin::api {

namespace {

using unicode::Lower;

// One character of a snippet phrase; a run of white space is one token that matches any run.
struct PhraseToken {
  bool space{false};
  Lower lower;
};

struct Rule {
  std::string_view pattern;
  bool snippet{false};
  std::string_view replacement;
  std::vector<PhraseToken> phrase;  // snippets only
};

std::vector<PhraseToken> phrase_tokens(std::string_view phrase) {
  std::vector<PhraseToken> tokens;
  for (std::size_t i = 0; i < phrase.size();) {
    UChar32 c = unicode::next_char(phrase, i);
    if (unicode::is_white_space(c)) {
      if (tokens.empty() || !tokens.back().space) tokens.push_back({true, {}});
    } else {
      tokens.push_back({false, unicode::lowercase(c)});
    }
  }
  return tokens;
}

// The end of a phrase match starting at `pos`, or nothing.
std::optional<std::size_t> match_phrase(const std::vector<PhraseToken>& phrase, std::string_view text, std::size_t pos) {
  std::size_t i = pos;
  for (const auto& token : phrase) {
    if (i >= text.size()) return std::nullopt;
    UChar32 c = unicode::next_char(text, i);
    if (token.space) {
      if (!unicode::is_white_space(c)) return std::nullopt;
      for (std::size_t next = i; next < text.size() && unicode::is_white_space(unicode::next_char(text, next));)
        i = next;
    } else if (unicode::is_white_space(c) || !(unicode::lowercase(c) == token.lower)) {
      return std::nullopt;
    }
  }
  return i;
}

// The key under which rules that could start with a character are filed.
constexpr UChar32 kSpaceKey = -0x1000;
UChar32 snippet_key(UChar32 c) { return unicode::is_white_space(c) ? kSpaceKey : unicode::lowercase(c).chars[0]; }

// The rules in the order they are tried, filed by what their first character can be. Only rules
// of the matching file can match at a position, and each file keeps the trying order, so the first
// rule that matches is the same as when every rule is tried.
class RuleSet {
 public:
  explicit RuleSet(const Vocabulary& v) {
    for (const auto& s : v.snippets) rules_.push_back({s.phrase, true, s.text, phrase_tokens(s.phrase)});
    for (const auto& c : v.corrections) rules_.push_back({c.from, false, c.to, {}});
    std::stable_sort(rules_.begin(), rules_.end(), [](const Rule& a, const Rule& b) {
      if (a.snippet != b.snippet) return a.snippet;
      return a.pattern.size() > b.pattern.size();
    });
    for (std::uint32_t i = 0; i < rules_.size(); ++i) {
      const auto& rule = rules_[i];
      if (!rule.snippet) {
        by_first_byte_[static_cast<unsigned char>(rule.pattern[0])].push_back(i);
      } else {
        const auto& first = rule.phrase.front();
        snippets_by_key_[first.space ? kSpaceKey : first.lower.chars[0]].push_back(i);
      }
    }
  }

  // The first rule that matches at `pos` (whose character is `c`) with its end.
  std::optional<std::pair<const Rule*, std::size_t>> find(std::string_view text, std::size_t pos, UChar32 c) const {
    auto right_boundary = [&](std::size_t end) {
      std::size_t at = end;
      return end == text.size() || !unicode::is_word_char(unicode::next_char(text, at));
    };
    if (!snippets_by_key_.empty()) {
      if (auto it = snippets_by_key_.find(snippet_key(c)); it != snippets_by_key_.end()) {
        for (auto i : it->second) {
          auto end = match_phrase(rules_[i].phrase, text, pos);
          if (end && right_boundary(*end)) return std::pair{&rules_[i], *end};
        }
      }
    }
    for (auto i : by_first_byte_[static_cast<unsigned char>(text[pos])]) {
      const auto& pattern = rules_[i].pattern;
      if (text.substr(pos).starts_with(pattern) && right_boundary(pos + pattern.size()))
        return std::pair{&rules_[i], pos + pattern.size()};
    }
    return std::nullopt;
  }

 private:
  std::vector<Rule> rules_;
  std::unordered_map<UChar32, std::vector<std::uint32_t>> snippets_by_key_;
  std::array<std::vector<std::uint32_t>, 256> by_first_byte_;
};

bool has_alphanumeric(std::string_view text) {
  for (std::size_t i = 0; i < text.size();)
    if (unicode::is_alphanumeric(unicode::next_char(text, i))) return true;
  return false;
}

ApiError missing_spans_error() {
  return ApiError::make(ErrorCode::invalid_provider_response,
                        "Cleanup did not return every editable span; keep the original processed text.", false);
}

}  // namespace

ApiResult<ProcessedText> apply_vocabulary(std::string_view text, const Vocabulary& vocabulary) {
  TRY(validate_vocabulary(vocabulary));
  RuleSet rules(vocabulary);
  ProcessedText out{std::string(text), {}};
  std::size_t pos = 0;
  std::size_t pending = 0;
  bool after_word = false;  // a find may not start right after a word character
  while (pos < text.size()) {
    std::size_t next = pos;
    UChar32 c = unicode::next_char(text, next);
    if (!after_word) {
      if (auto found = rules.find(text, pos, c)) {
        auto [rule, end] = *found;
        if (pos > pending) out.segments.push_back(ProcessedSegment::editable(text.substr(pending, pos - pending)));
        out.segments.push_back(ProcessedSegment::fixed(rule->replacement));
        pos = pending = end;
        after_word = unicode::is_word_char(unicode::char_before(text, end));
        continue;
      }
    }
    after_word = unicode::is_word_char(c);
    pos = next;
  }
  if (pending < text.size()) out.segments.push_back(ProcessedSegment::editable(text.substr(pending)));
  return out;
}

std::string join_segments(const std::vector<ProcessedSegment>& segments, const std::vector<std::string_view>& texts) {
  using Kind = ProcessedSegment::Kind;
  std::size_t first = 0;
  std::size_t last = std::min(segments.size(), texts.size());
  bool any_fixed = std::any_of(segments.begin(), segments.end(), [](const auto& s) { return s.kind == Kind::fixed; });
  bool words_outside = std::any_of(segments.begin(), segments.end(), [](const auto& s) {
    return s.kind == Kind::editable && has_alphanumeric(s.text);
  });
  if (any_fixed && !words_outside && last > 0) {
    if (segments[first].kind == Kind::editable) ++first;
    if (last > first && segments[last - 1].kind == Kind::editable) --last;
  }
  std::string out;
  for (std::size_t i = first; i < last; ++i) out += texts[i];
  return out;
}

std::string render_processed_text(const ProcessedText& processed) {
  std::vector<std::string_view> texts;
  texts.reserve(processed.segments.size());
  for (const auto& s : processed.segments) texts.push_back(s.text);
  return join_segments(processed.segments, texts);
}

std::vector<std::string_view> editable_spans(const ProcessedText& processed) {
  std::vector<std::string_view> spans;
  for (const auto& s : processed.segments)
    if (s.kind == ProcessedSegment::Kind::editable) spans.push_back(s.text);
  return spans;
}

ApiResult<std::string> merge_cleaned_spans(const ProcessedText& processed, const std::vector<std::string>& cleaned) {
  if (cleaned.size() != editable_spans(processed).size()) return std::unexpected(missing_spans_error());
  std::vector<std::string_view> texts;
  texts.reserve(processed.segments.size());
  std::size_t next = 0;
  for (const auto& s : processed.segments)
    texts.push_back(s.kind == ProcessedSegment::Kind::fixed ? std::string_view(s.text) : std::string_view(cleaned[next++]));
  return join_segments(processed.segments, texts);
}

}  // namespace quorin::api
