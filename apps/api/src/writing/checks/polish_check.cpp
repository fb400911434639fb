#include "writing/checks/polish_check.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <set>
#include <utility>

#include "speech/unicode.h"

namespace quorin::api {

namespace {

constexpr std::pair<std::string_view, std::string_view> kPronounContractions[] = {
    {"w:i'm", "w:am"},       {"w:it's", "w:is"},      {"w:i've", "w:have"},   {"w:i'll", "w:will"},
    {"w:we're", "w:are"},    {"w:we've", "w:have"},   {"w:we'll", "w:will"},  {"w:you're", "w:are"},
    {"w:that's", "w:is"},    {"w:you've", "w:have"},  {"w:you'll", "w:will"}, {"w:they're", "w:are"},
    {"w:they've", "w:have"}, {"w:they'll", "w:will"},
};
constexpr std::string_view kCorrectionMarkers[] = {"w:sorry", "w:actually", "w:סליחה", "w:בעצם"};
constexpr std::string_view kWeekdays[] = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
constexpr std::string_view kNegations[] = {"no",  "not", "nor", "never", "neither", "without", "לא",  "אל",
                                           "אין", "בלי", "ללא", "אינו",  "אינה",    "אינם",    "אינן"};
constexpr std::string_view kProtectedWords[] = {
    // English numerals
    "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "eleven", "twelve",
    "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen", "twenty", "thirty", "forty",
    "fifty", "sixty", "seventy", "eighty", "ninety", "hundred", "thousand", "million", "billion",
    // Hebrew numerals
    "אפס", "אחד", "אחת", "שני", "שתי", "שניים", "שתיים", "שלוש", "שלושה", "ארבע", "ארבעה", "חמש", "חמישה", "שש", "שישה",
    "שבע", "שבעה", "שמונה", "תשע", "תשעה", "עשר", "עשרה", "עשרים", "שלושים", "ארבעים", "חמישים", "שישים", "שבעים",
    "שמונים", "תשעים", "מאה", "מאות", "אלף", "אלפים", "מיליון",
    // amounts and units
    "euro", "euros", "pound", "pounds", "dollar", "dollars", "shekel", "shekels", "percent", "אירו", "דולר", "דולרים",
    "שקל", "שקלים", "אחוז", "אחוזים",
    // days and times
    "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday", "today", "tomorrow", "yesterday",
    "היום", "מחר", "אתמול",
    // answers and hedges
    "yes", "maybe", "perhaps", "possibly", "probably", "כן", "אולי", "כנראה"};
constexpr std::string_view kPolishFillers[] = {"um", "uh", "like", "אממ"};
constexpr std::string_view kMinorWords[] = {"a", "an", "is", "to", "of", "the", "are", "was", "and", "were"};
constexpr std::string_view kNegationSkips[] = {"w:a", "w:an", "w:to", "w:the"};
constexpr std::string_view kPronouns[] = {"i",  "we", "he",  "you", "she", "they", "את",
                                          "הם", "הן", "אני", "אתה", "הוא", "היא",  "אנחנו"};
constexpr std::string_view kLiteralWords[] = {"word", "called", "literal", "מילה", "המילה"};
constexpr std::string_view kLikeOwners[] = {"w:i", "w:we", "w:you", "w:they", "w:would"};

template <std::size_t N>
bool in_list(std::string_view word, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

// The word of a word token; empty for any other token.
std::string_view word_of(std::string_view token) {
  return token.starts_with("w:") ? token.substr(2) : std::string_view();
}

bool is_value_token(const std::string& token) { return token.starts_with("n:") || in_list(word_of(token), kWeekdays); }

// Which scripts a text uses: Latin (ASCII letters, U+00C0-U+024F) and Hebrew (U+05D0-U+05EA).
std::pair<bool, bool> scripts_of(std::string_view text) {
  bool latin = false, hebrew = false;
  for (std::size_t i = 0; i < text.size() && !(latin && hebrew);) {
    UChar32 c = unicode::next_char(text, i);
    latin = latin || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0x24F);
    hebrew = hebrew || (c >= 0x5D0 && c <= 0x5EA);
  }
  return {latin, hebrew};
}

std::vector<std::string> expanded(const std::vector<std::string>& tokens) {
  std::vector<std::string> out;
  out.reserve(tokens.size());
  for (const auto& t : tokens)
    for (auto& piece : expand_pronoun_contraction(t)) out.push_back(std::move(piece));
  return out;
}

void drop_self_corrections(std::vector<std::string>& pa) {
  if (pa.size() < 3) return;
  std::size_t r = 1;
  while (r + 1 < pa.size()) {
    const bool marker =
        std::find(std::begin(kCorrectionMarkers), std::end(kCorrectionMarkers), pa[r]) != std::end(kCorrectionMarkers);
    const bool before_number = pa[r - 1].starts_with("n:"), after_number = pa[r + 1].starts_with("n:");
    if (marker && is_value_token(pa[r - 1]) && is_value_token(pa[r + 1]) && before_number == after_number) {
      pa.erase(pa.begin() + static_cast<std::ptrdiff_t>(r) - 1, pa.begin() + static_cast<std::ptrdiff_t>(r) + 1);
      r = r > 1 ? r - 1 : 1;
    } else {
      ++r;
    }
  }
}

std::vector<std::string> protected_values(const std::vector<std::string>& tokens, bool remove_fillers) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < tokens.size(); ++i)
    if (is_protected_token(tokens, i, remove_fillers)) out.push_back(tokens[i]);
  return out;
}

std::vector<NegationPair> negation_pairs(const std::vector<std::string>& tokens) {
  std::vector<NegationPair> out;
  for (std::size_t i = 0; i < tokens.size(); ++i)
    if (tokens[i].starts_with("w:") && is_negation_word(word_of(tokens[i]))) out.push_back(negation_pair(tokens, i));
  return out;
}

std::set<std::string> pronoun_set(const std::vector<std::string>& tokens) {
  std::set<std::string> out;
  for (const auto& t : tokens)
    if (is_pronoun_word(t)) out.insert(t);
  return out;
}

bool has_numeric_or_mark(std::string_view word, bool marks) {
  for (std::size_t i = 0; i < word.size();) {
    UChar32 c = unicode::next_char(word, i);
    if (!marks && ((c >= '0' && c <= '9') || (c > 0 && u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE)))
      return true;
    if (marks && ((c >= 0x300 && c <= 0x36F) || (c >= 0x591 && c <= 0x5C7))) return true;
  }
  return false;
}

bool equal_at(const std::vector<std::string>& tokens, std::size_t at, const std::vector<std::string>& phrase) {
  return at + phrase.size() <= tokens.size() &&
         std::equal(phrase.begin(), phrase.end(), tokens.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace

std::vector<std::string> expand_pronoun_contraction(const std::string& token) {
  for (const auto& [from, verb] : kPronounContractions) {
    if (token != from) continue;
    auto apostrophe = from.find('\'');
    return {std::string(from.substr(0, apostrophe)), std::string(verb)};
  }
  return {token};
}

std::string normalize_verb_form(std::string_view token) {
  std::string_view text = token.starts_with("w:") ? token.substr(2) : token;
  if (text == "is" || text == "are" || text == "was" || text == "were" || text == "been" || text == "being")
    return "be";
  if (text == "did" || text == "does") return "do";
  if (text == "has" || text == "had") return "have";
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    if (text.size() >= 6 && text.ends_with("ing")) return std::string(text.substr(0, text.size() - 3));
    if (text.size() >= 5 && text.ends_with("ed")) return std::string(text.substr(0, text.size() - 2));
    if (text.size() >= 4 && text.ends_with("s")) return std::string(text.substr(0, text.size() - 1));
  }
  return std::string(text);
}

bool is_negation_word(std::string_view word) { return in_list(word, kNegations); }

bool is_pronoun_word(std::string_view token) { return token.starts_with("w:") && in_list(word_of(token), kPronouns); }

bool is_content_word(std::string_view token) {
  return token.starts_with("w:") && !in_list(word_of(token), kMinorWords);
}

bool is_protected_token(const std::vector<std::string>& tokens, std::size_t i, bool remove_fillers) {
  const auto& t = tokens[i];
  if (t == "w:am" || t == "w:pm") return i != 0 && tokens[i - 1].starts_with("n:");
  if (t == "w:like" && i != 0 && in_list(tokens[i - 1], kLikeOwners)) return true;
  if (!t.starts_with("w:")) return true;
  auto word = word_of(t);
  if (is_negation_word(word) || in_list(word, kProtectedWords)) return true;
  if (has_numeric_or_mark(word, false) || has_numeric_or_mark(word, true)) return true;
  return !remove_fillers && in_list(word, kPolishFillers);
}

NegationPair negation_pair(const std::vector<std::string>& tokens, std::size_t i) {
  NegationPair pair{std::string(word_of(tokens[i])), std::nullopt};
  for (std::size_t k = i + 1; k < tokens.size(); ++k) {
    if (in_list(tokens[k], kNegationSkips)) continue;
    pair.applies_to = normalize_verb_form(tokens[k]);
    break;
  }
  return pair;
}

bool matches_spoken_punctuation(const std::vector<std::string>& a, const ValidationTokens& output,
                                bool spoken_punctuation) {
  const auto& b = output.tokens;
  for (std::size_t r = 0; r < SPOKEN_PUNCTUATION.size(); ++r) {
    const auto& phrase = spoken_phrase_tokens(r);
    for (std::size_t e = 0; e < a.size(); ++e) {
      if (!equal_at(a, e, phrase)) continue;
      bool kept = false;
      for (std::size_t k = 0; k < b.size() && !kept; ++k) kept = equal_at(b, k, phrase);
      if (kept) continue;
      for (std::size_t k = e >= 4 ? e - 4 : 0; k < e; ++k) {
        auto word = a[k].starts_with("w:") ? word_of(a[k])
                                           : std::string_view(a[k]).substr(std::min<std::size_t>(2, a[k].size()));
        if (is_negation_word(word) || in_list(word, kLiteralWords)) return false;
      }
      if (!spoken_punctuation) return false;
      const bool ends_input = e + phrase.size() == a.size();
      bool placed = false;
      for (std::size_t m = 0; m <= b.size() && !placed; ++m) {
        if (!separator_has_symbol(output.separators[m], SPOKEN_PUNCTUATION[r])) continue;
        if (e != 0 && (m == 0 || b[m - 1] != a[e - 1])) continue;
        if (!ends_input && (m >= b.size() || b[m] != a[e + phrase.size()])) continue;
        placed = true;
      }
      if (!placed) return false;
    }
  }
  return true;
}

bool validate_polish_output(std::string_view input, std::string_view output, const modes::Formatting& formatting) {
  if (validate_cleanup_spans(input, output, formatting.spoken_punctuation, formatting.remove_fillers)) return true;
  if (is_blank_or_has_nul(output) || output.size() > input.size() * 3 + 128) return false;
  if (scripts_of(input) != scripts_of(output)) return false;
  const auto a = tokenize_for_validation(input);
  const auto b = tokenize_for_validation(output);
  auto pa = expanded(a.tokens);
  const auto pb = expanded(b.tokens);
  if (formatting.self_corrections) drop_self_corrections(pa);
  if (protected_values(pa, formatting.remove_fillers) != protected_values(pb, formatting.remove_fillers)) return false;
  if (negation_pairs(pa) != negation_pairs(pb)) return false;
  if (!matches_spoken_punctuation(a.tokens, b, formatting.spoken_punctuation)) return false;
  std::set<std::string> input_words;
  for (const auto& t : pa)
    if (is_content_word(t)) input_words.insert(normalize_verb_form(t));
  if (!input_words.empty()) {
    std::size_t total = 0, shared = 0;
    for (const auto& t : pb) {
      if (!is_content_word(t)) continue;
      ++total;
      shared += input_words.contains(normalize_verb_form(t)) ? 1 : 0;
    }
    if (total == 0 || shared * 2 < total) return false;
  }
  return pronoun_set(pa) == pronoun_set(pb);
}

}  // namespace quorin::api
