#pragma once
// Whether a polished answer may replace the text it came from: an answer that only tidied passes
// the strict word check; otherwise a rephrasing passes only if it keeps the scripts, every
// protected value, what each negation applies to, every spoken punctuation phrase (or its symbol
// in place), at least half of its content words from the input and the same personal pronouns.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "writing/checks/cleanup_check.h"
#include "writing/modes/records/document.h"

namespace quorin::api {

bool validate_polish_output(std::string_view input, std::string_view output, const modes::Formatting& formatting);

std::vector<std::string> expand_pronoun_contraction(const std::string& token);
std::string normalize_verb_form(std::string_view token);
bool is_negation_word(std::string_view word);
bool is_pronoun_word(std::string_view token);
bool is_content_word(std::string_view token);
bool is_protected_token(const std::vector<std::string>& tokens, std::size_t i, bool remove_fillers);

struct NegationPair {
  std::string word;
  std::optional<std::string> applies_to;
  bool operator==(const NegationPair&) const = default;
};
// For the negation word at `i`: the first following token other than a, an, to, the.
NegationPair negation_pair(const std::vector<std::string>& tokens, std::size_t i);

bool matches_spoken_punctuation(const std::vector<std::string>& input, const ValidationTokens& output,
                                bool spoken_punctuation);

}  // namespace quorin::api
