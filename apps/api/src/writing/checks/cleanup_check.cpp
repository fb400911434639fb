#include "writing/checks/cleanup_check.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <utility>

#include "lib/text.h"
#include "speech/unicode.h"

namespace quorin::api {

const std::array<SpokenPunctuation, 31> SPOKEN_PUNCTUATION{{
    {"open parentheses", {"("}},
    {"close parentheses", {")"}},
    {"open parenthesis", {"("}},
    {"close parenthesis", {")"}},
    {"open quote", {"\"", "\u201C"}},
    {"close quote", {"\"", "\u201D"}},
    {"double quote", {"\"", "\u201C", "\u201D"}},
    {"single quote", {"'", "\u2018", "\u2019"}},
    {"new paragraph", {"\n"}},
    {"new line", {"\n"}},
    {"dot dot dot", {"\u2026"}},
    {"question mark", {"?"}},
    {"exclamation mark", {"!"}},
    {"פתח מירכאות", {"\"", "\u201C"}},
    {"סגור מירכאות", {"\"", "\u201D"}},
    {"פתח מרכאות", {"\"", "\u201C"}},
    {"סגור מרכאות", {"\"", "\u201D"}},
    {"פתח סוגריים", {"("}},
    {"סגור סוגריים", {")"}},
    {"פסקה חדשה", {"\n"}},
    {"שורה חדשה", {"\n"}},
    {"סימן שאלה", {"?"}},
    {"סימן קריאה", {"!"}},
    {"שלוש נקודות", {"\u2026"}},
    {"נקודתיים", {":"}},
    {"פסיק", {","}},
    {"נקודה", {"."}},
    {"colon", {":"}},
    {"comma", {","}},
    {"ellipsis", {"\u2026"}},
    {"apostrophe", {"'", "\u2019"}},
}};

namespace {

constexpr std::pair<std::string_view, std::string_view> kContractions[] = {
    {"don't", "do not"},         {"can't", "can not"},    {"won't", "will not"},     {"isn't", "is not"},
    {"didn't", "did not"},       {"cannot", "can not"},   {"aren't", "are not"},     {"wasn't", "was not"},
    {"hasn't", "has not"},       {"hadn't", "had not"},   {"doesn't", "does not"},   {"weren't", "were not"},
    {"mustn't", "must not"},     {"haven't", "have not"}, {"wouldn't", "would not"}, {"couldn't", "could not"},
    {"shouldn't", "should not"},
};
constexpr std::string_view kFillerTokens[] = {"w:um", "w:uh", "w:אממ"};
constexpr std::string_view kStrictLiteralMarkers[] = {"w:no", "w:not", "w:never", "w:word", "w:called", "w:literal",
                                                      "w:לא", "w:אל",  "w:בלי",   "w:מילה", "w:המילה"};

// The characters of a text with where each starts; a malformed byte is a character of its own.
struct Chars {
  std::vector<UChar32> c;
  std::vector<std::size_t> at;  // one more entry than `c`: the end
};

Chars decode(std::string_view text) {
  Chars out;
  out.c.reserve(text.size());
  out.at.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size();) {
    out.at.push_back(i);
    out.c.push_back(unicode::next_char(text, i));
  }
  out.at.push_back(text.size());
  return out;
}

bool token_white_space(UChar32 c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool token_punctuation(UChar32 c) {
  switch (c) {
    case 0x21:
    case 0x22:
    case 0x27:
    case 0x28:
    case 0x29:
    case 0x2C:
    case 0x2D:
    case 0x2E:
    case 0x3A:
    case 0x3B:
    case 0x3F:
    case 0x5B:
    case 0x5D:
    case 0x7B:
    case 0x7D:
    case 0xAB:
    case 0xBB:
    case 0x2013:
    case 0x2014:
    case 0x2018:
    case 0x2019:
    case 0x201C:
    case 0x201D:
    case 0x201E:
    case 0x2026:
      return true;
    default:
      return false;
  }
}

bool ascii_digit(UChar32 c) { return c >= '0' && c <= '9'; }

bool token_letter(UChar32 c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  if ((c >= 0x300 && c <= 0x36F) || (c >= 0x591 && c <= 0x5C7)) return true;
  return c > 0xA9 && u_hasBinaryProperty(c, UCHAR_ALPHABETIC);
}

bool numeric_char(UChar32 c) { return c > 0xB1 && u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE; }

bool word_char(UChar32 c) { return token_letter(c) || ascii_digit(c) || numeric_char(c); }

bool dash(UChar32 c) { return c == '-' || c == 0x2013 || c == 0x2014 || c == 0x2212; }
bool sign(UChar32 c) { return c == '+' || dash(c); }
bool number_separator(UChar32 c) { return c == ',' || c == '-' || c == '.' || c == '/' || c == ':'; }

void append_utf8(std::string& out, UChar32 c) {
  auto u = static_cast<std::uint32_t>(c);
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (u >> 18));
    out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

bool is_number_token(const std::string& t) { return t.starts_with("n:"); }

bool blank_separator(std::string_view s) { return is_blank_text(s); }

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text) : text_(text), chars_(decode(text)) {
    // About one token per five bytes of prose; growing past it is still fine.
    out_.tokens.reserve(text.size() / 5 + 1);
    out_.separators.reserve(text.size() / 5 + 2);
    out_.separators.emplace_back();
  }

  ValidationTokens run() {
    const std::size_t n = chars_.c.size();
    std::size_t i = 0;
    while (i < n) i = step(i);
    merge_words();
    return std::move(out_);
  }

 private:
  UChar32 at(std::size_t i) const { return i < chars_.c.size() ? chars_.c[i] : 0; }
  std::string_view bytes(std::size_t from, std::size_t to) const {
    return text_.substr(chars_.at[from], chars_.at[to] - chars_.at[from]);
  }
  void push(std::string token) {
    out_.tokens.push_back(std::move(token));
    out_.separators.emplace_back();
  }
  // `.` or `,` followed by an ASCII digit.
  bool point_digit(std::size_t i) const { return (at(i) == '.' || at(i) == ',') && ascii_digit(at(i + 1)); }

  std::size_t step(std::size_t i) {
    const std::size_t n = chars_.c.size();
    const UChar32 c = chars_.c[i];
    if (!token_white_space(c) && (i == 0 || token_white_space(chars_.c[i - 1]))) {
      std::size_t end = i;
      while (end < n && !token_white_space(chars_.c[end])) ++end;
      auto chunk = bytes(i, end);
      if (chunk.find("://") != std::string_view::npos || chunk.starts_with("www.") ||
          chunk.find('@') != std::string_view::npos) {
        push("x:" + std::string(chunk));
        return end;
      }
    }
    if (dash(c)) {
      std::size_t j = i + 1;
      while (j < n && token_white_space(chars_.c[j])) ++j;
      if (j > i + 1 && (ascii_digit(at(j)) || point_digit(j))) {
        push("s:-");
        return i + 1;
      }
    }
    if (ascii_digit(c) || point_digit(i) || (sign(c) && (ascii_digit(at(i + 1)) || point_digit(i + 1)))) {
      std::string token = "n:";
      std::size_t j = i;
      auto take = [&](UChar32 ch) {
        if (dash(ch))
          token += '-';
        else
          append_utf8(token, ch);
      };
      take(chars_.c[j++]);
      while (j < n && (ascii_digit(chars_.c[j]) || (number_separator(chars_.c[j]) && ascii_digit(at(j + 1)))))
        take(chars_.c[j++]);
      push(std::move(token));
      return j;
    }
    if (token_letter(c)) {
      std::size_t j = i;
      std::string word;
      while (j < n) {
        UChar32 ch = chars_.c[j];
        bool apostrophe = (ch == '\'' || ch == 0x2019) && token_letter(at(j + 1));
        if (!word_char(ch) && !apostrophe) break;
        if (ch == 0x2019) ch = '\'';
        if (ch < 0x80) {
          word += static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
        } else if (ch >= 0x591 && ch <= 0x5F4) {
          append_utf8(word, ch);  // Hebrew has no letter case
        } else {
          auto lower = unicode::lowercase(ch);
          for (std::size_t k = 0; k < lower.size; ++k) append_utf8(word, lower.chars[k]);
        }
        ++j;
      }
      push_word(word);
      return j;
    }
    if (token_punctuation(c) || token_white_space(c)) {
      out_.separators.back() += bytes(i, i + 1);
      return i + 1;
    }
    push("s:" + std::string(bytes(i, i + 1)));
    return i + 1;
  }

  void push_word(const std::string& word) {
    for (const auto& [from, to] : kContractions) {
      if (from != word) continue;
      auto space = to.find(' ');
      push("w:" + std::string(to.substr(0, space)));
      push("w:" + std::string(to.substr(space + 1)));
      return;
    }
    push("w:" + word);
  }

  // Sign words join the number after them, and "<number> point <digits>" becomes one number.
  void merge_words() {
    auto& t = out_.tokens;
    auto& s = out_.separators;
    for (std::size_t i = 0; i < t.size(); ++i) {
      const bool plus = t[i] == "w:plus" || t[i] == "w:פלוס";
      const bool minus = t[i] == "w:minus" || t[i] == "w:מינוס";
      if ((plus || minus) && i + 1 < t.size() && is_number_token(t[i + 1]) && blank_separator(s[i + 1])) {
        t[i] = std::string("n:") + (plus ? "+" : "-") + t[i + 1].substr(2);
        t.erase(t.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        s.erase(s.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      }
      if (is_number_token(t[i]) && i + 2 < t.size() && (t[i + 1] == "w:point" || t[i + 1] == "w:נקודה") &&
          is_number_token(t[i + 2]) && t[i + 2].size() > 2 &&
          std::all_of(t[i + 2].begin() + 2, t[i + 2].end(), [](char ch) { return ch >= '0' && ch <= '9'; }) &&
          blank_separator(s[i + 1]) && blank_separator(s[i + 2])) {
        t[i] += "." + t[i + 2].substr(2);
        t.erase(t.begin() + static_cast<std::ptrdiff_t>(i) + 1, t.begin() + static_cast<std::ptrdiff_t>(i) + 3);
        s.erase(s.begin() + static_cast<std::ptrdiff_t>(i) + 1, s.begin() + static_cast<std::ptrdiff_t>(i) + 3);
      }
    }
  }

  std::string_view text_;
  Chars chars_;
  ValidationTokens out_;
};

template <std::size_t N>
bool listed(const std::string& token, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), token) != std::end(list);
}

}  // namespace

ValidationTokens tokenize_for_validation(std::string_view text) { return Tokenizer(text).run(); }

bool is_blank_or_has_nul(std::string_view text) {
  return is_blank_text(text) || text.find('\0') != std::string_view::npos;
}

const std::vector<std::string>& spoken_phrase_tokens(std::size_t row) {
  static const auto table = [] {
    std::vector<std::vector<std::string>> rows;
    for (const auto& entry : SPOKEN_PUNCTUATION) {
      std::vector<std::string> words;
      std::string_view phrase = entry.phrase;
      while (!phrase.empty()) {
        auto space = phrase.find(' ');
        words.push_back("w:" + std::string(phrase.substr(0, space)));
        if (space == std::string_view::npos) break;
        phrase.remove_prefix(space + 1);
      }
      rows.push_back(std::move(words));
    }
    return rows;
  }();
  return table[row];
}

bool separator_has_symbol(std::string_view separator, const SpokenPunctuation& row) {
  for (auto symbol : row.symbols)
    if (!symbol.empty() && separator.find(symbol) != std::string_view::npos) return true;
  return false;
}

bool validate_cleanup_spans(std::string_view input, std::string_view output, bool spoken_punctuation,
                            bool remove_fillers) {
  if (is_blank_or_has_nul(output)) return false;
  if (output.size() > input.size() * 8 + 8192) return false;
  const auto a = tokenize_for_validation(input).tokens;
  const auto b = tokenize_for_validation(output);
  const auto& bt = b.tokens;
  std::size_t o = 0, m = 0;
  while (o < a.size()) {
    if (m < bt.size() && bt[m] == a[o]) {
      ++o, ++m;
      continue;
    }
    if (remove_fillers && listed(a[o], kFillerTokens)) {
      ++o;
      continue;
    }
    for (std::size_t k = o >= 4 ? o - 4 : 0; k < o; ++k)
      if (listed(a[k], kStrictLiteralMarkers)) return false;
    std::size_t advance = 0;
    if (spoken_punctuation) {
      for (std::size_t r = 0; r < SPOKEN_PUNCTUATION.size(); ++r) {
        const auto& row = SPOKEN_PUNCTUATION[r];
        const auto& phrase = spoken_phrase_tokens(r);
        if (o + phrase.size() > a.size() ||
            !std::equal(phrase.begin(), phrase.end(), a.begin() + static_cast<std::ptrdiff_t>(o)))
          continue;
        if (!separator_has_symbol(b.separators[m], row)) continue;
        advance = phrase.size();
        break;
      }
    }
    if (advance == 0) return false;
    o += advance;
  }
  return m == bt.size();
}

}  // namespace quorin::api
