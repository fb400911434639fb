#pragma once
// The word-for-word check of a model's answer against the text it came from. Both texts become
// tokens (lower-cased words with negative contractions spelled out, numbers, symbols, web
// addresses); punctuation, white space and letter case outside web addresses never count. Filler
// removal and spoken punctuation, when switched on, widen what may change.
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace quorin::api {

// Tokens are "w:" words, "n:" numbers, "s:" symbols and "x:" web addresses. `separators` has one
// entry more than `tokens`: entry i holds the white space and punctuation before token i, the last
// entry what follows the last token.
struct ValidationTokens {
  std::vector<std::string> tokens;
  std::vector<std::string> separators;
};

ValidationTokens tokenize_for_validation(std::string_view text);

struct SpokenPunctuation {
  std::string_view phrase;                  // words separated by single spaces
  std::array<std::string_view, 3> symbols;  // unused entries are empty
};
extern const std::array<SpokenPunctuation, 31> SPOKEN_PUNCTUATION;

// Whether `output` may stand for `input`: it gains no token, loses only fillers (with filler
// removal) and spoken punctuation phrases turned into their symbols (with spoken punctuation).
bool validate_cleanup_spans(std::string_view input, std::string_view output, bool spoken_punctuation,
                            bool remove_fillers);

// Shared with the polish check.
bool is_blank_or_has_nul(std::string_view text);
// The words of row `row`'s phrase as word tokens.
const std::vector<std::string>& spoken_phrase_tokens(std::size_t row);
// The separator holds one of the row's symbols.
bool separator_has_symbol(std::string_view separator, const SpokenPunctuation& row);

}  // namespace quorin::api
