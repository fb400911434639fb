#include "vocabulary/apply.h"

#include <algorithm>
#include <array>
#include <climits>
#include <optional>
#include <unordered_map>

#include "speech/unicode.h"

namespace quorin::api {

namespace {

struct Rule {
  std::string_view pattern;
  bool snippet{false};
  std::string_view replacement;
};

// What a snippet phrase matches one step at a time: a character by its lowercase, or a whole run
// of white space, which matches any run of white space in the text.
using Token = std::array<UChar32, 3>;
constexpr UChar32 kNoChar = INT32_MIN;
constexpr Token kSpaceToken = {-0x7000, kNoChar, kNoChar};

Token token_of(UChar32 c) {
  if (unicode::is_white_space(c)) return kSpaceToken;
  auto lower = unicode::lowercase(c);
  Token t{kNoChar, kNoChar, kNoChar};
  std::copy_n(lower.chars.begin(), lower.size, t.begin());
  return t;
}

// The next token of `text` at `i`, moving `i` past it (past the whole run for white space).
Token next_token(std::string_view text, std::size_t& i) {
  Token t = token_of(unicode::next_char(text, i));
  if (t == kSpaceToken)
    for (std::size_t next = i; next < text.size() && unicode::is_white_space(unicode::next_char(text, next));) i = next;
  return t;
}

// A trie over rule patterns. Each node remembers the first rule, in trying order, that ends there.
// Walking the text along it visits every rule that matches at a position, so keeping the first
// one that passes the right boundary gives the same find as trying every rule in order.
template <class Key, class Hash>
class Trie {
 public:
  static constexpr std::uint32_t kNone = UINT32_MAX;
  Trie() : first_rule_(1, kNone) {}

  std::uint32_t child(std::uint32_t node, const Key& key) const {
    auto it = edges_.find({node, key});
    return it == edges_.end() ? kNone : it->second;
  }
  std::uint32_t add(std::uint32_t node, const Key& key) {
    auto [it, added] = edges_.try_emplace({node, key}, static_cast<std::uint32_t>(first_rule_.size()));
    if (added) first_rule_.push_back(kNone);
    return it->second;
  }
  void end_rule(std::uint32_t node, std::uint32_t rank) { first_rule_[node] = std::min(first_rule_[node], rank); }
  std::uint32_t first_rule(std::uint32_t node) const { return first_rule_[node]; }
  bool empty() const { return edges_.empty(); }

 private:
  struct EdgeHash {
    std::size_t operator()(const std::pair<std::uint32_t, Key>& e) const { return Hash{}(e.second) * 31 + e.first; }
  };
  std::unordered_map<std::pair<std::uint32_t, Key>, std::uint32_t, EdgeHash> edges_;
  std::vector<std::uint32_t> first_rule_;
};

struct TokenHash {
  std::size_t operator()(const Token& t) const {
    return std::hash<std::uint64_t>{}((static_cast<std::uint64_t>(static_cast<std::uint32_t>(t[0])) << 32) ^
                                      (static_cast<std::uint64_t>(static_cast<std::uint32_t>(t[1])) << 11) ^
                                      static_cast<std::uint32_t>(t[2]));
  }
};

class RuleSet {
 public:
  // Snippets before corrections, then the longest pattern in bytes, then list order.
  explicit RuleSet(const Vocabulary& v) {
    for (const auto& s : v.snippets) rules_.push_back({s.phrase, true, s.text});
    for (const auto& c : v.corrections) rules_.push_back({c.from, false, c.to});
    std::stable_sort(rules_.begin(), rules_.end(), [](const Rule& a, const Rule& b) {
      if (a.snippet != b.snippet) return a.snippet;
      return a.pattern.size() > b.pattern.size();
    });
    for (std::uint32_t rank = 0; rank < rules_.size(); ++rank) {
      std::string_view pattern = rules_[rank].pattern;
      std::uint32_t node = 0;
      if (rules_[rank].snippet) {
        for (std::size_t i = 0; i < pattern.size();) node = snippets_.add(node, next_token(pattern, i));
        snippets_.end_rule(node, rank);
      } else {
        for (unsigned char byte : pattern) node = corrections_.add(node, byte);
        corrections_.end_rule(node, rank);
      }
    }
  }

  // The first rule that matches at `pos`, with the end of its find.
  std::optional<std::pair<const Rule*, std::size_t>> find(std::string_view text, std::size_t pos) const {
    auto fits = [&](std::size_t end) {
      std::size_t at = end;
      return end == text.size() || !unicode::is_word_char(unicode::next_char(text, at));
    };
    std::uint32_t best = Trie<Token, TokenHash>::kNone;
    std::size_t best_end = 0;
    auto consider = [&](std::uint32_t rank, std::size_t end) {
      if (rank < best && fits(end)) {
        best = rank;
        best_end = end;
      }
    };
    if (!snippets_.empty()) {
      std::uint32_t node = 0;
      for (std::size_t i = pos; i < text.size();) {
        node = snippets_.child(node, next_token(text, i));
        if (node == snippets_.kNone) break;
        consider(snippets_.first_rule(node), i);
      }
    }
    if (best == snippets_.kNone && !corrections_.empty()) {
      std::uint32_t node = 0;
      for (std::size_t i = pos; i < text.size(); ++i) {
        node = corrections_.child(node, static_cast<unsigned char>(text[i]));
        if (node == corrections_.kNone) break;
        consider(corrections_.first_rule(node), i + 1);
      }
    }
    if (best == snippets_.kNone) return std::nullopt;
    return std::pair{&rules_[best], best_end};
  }

 private:
  std::vector<Rule> rules_;
  Trie<Token, TokenHash> snippets_;
  Trie<unsigned char, std::hash<unsigned char>> corrections_;
};

bool has_alphanumeric(std::string_view text) {
  for (std::size_t i = 0; i < text.size();)
    if (unicode::is_alphanumeric(unicode::next_char(text, i))) return true;
  return false;
}

ApiError missing_spans_error() {
  return ApiError::permanent(ErrorCode::invalid_provider_response,
                             "Cleanup did not return every editable span; keep the original processed text.");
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
    if (!after_word) {
      if (auto found = rules.find(text, pos)) {
        auto [rule, end] = *found;
        if (pos > pending) out.segments.push_back(ProcessedSegment::editable(text.substr(pending, pos - pending)));
        out.segments.push_back(ProcessedSegment::fixed(rule->replacement));
        pos = pending = end;
        after_word = unicode::is_word_char(unicode::char_before(text, end));
        continue;
      }
    }
    after_word = unicode::is_word_char(unicode::next_char(text, pos));
  }
  if (pending < text.size()) out.segments.push_back(ProcessedSegment::editable(text.substr(pending)));
  return out;
}

std::string join_segments(const std::vector<ProcessedSegment>& segments, const std::vector<std::string_view>& texts) {
  using Kind = ProcessedSegment::Kind;
  std::size_t first = 0;
  std::size_t last = std::min(segments.size(), texts.size());
  bool any_fixed = std::any_of(segments.begin(), segments.end(), [](const auto& s) { return s.kind == Kind::fixed; });
  bool words_outside = std::any_of(segments.begin(), segments.end(),
                                   [](const auto& s) { return s.kind == Kind::editable && has_alphanumeric(s.text); });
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
    texts.push_back(s.kind == ProcessedSegment::Kind::fixed ? std::string_view(s.text)
                                                            : std::string_view(cleaned[next++]));
  return join_segments(processed.segments, texts);
}

}  // namespace quorin::api
