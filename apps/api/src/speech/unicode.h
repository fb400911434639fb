#pragma once
// The character classes the vocabulary rules use, from ICU's Unicode data.
#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include <unicode/umachine.h>

namespace quorin::api::unicode {

// The White_Space property.
bool is_white_space(UChar32 c);
// Alphabetic or numeric (categories Nd, Nl, No).
bool is_alphanumeric(UChar32 c);
// The Alphabetic property.
bool is_alphabetic(UChar32 c);
// What a vocabulary find may not start after or end before: alphanumerics, the underscore and
// the combining marks that belong to a word (Latin, Hebrew points, Arabic harakat, joiners).
bool is_word_char(UChar32 c);

// The full lowercase mapping of one character (one to three characters), without context.
struct Lower {
  std::array<UChar32, 3> chars{};
  std::size_t size{0};
  bool operator==(const Lower& o) const {
    return size == o.size &&
           std::equal(chars.begin(), chars.begin() + static_cast<std::ptrdiff_t>(size), o.chars.begin());
  }
};
Lower lowercase(UChar32 c);

// The character starting at `i` (advancing `i` past it); a malformed byte reads as a negative value
// of its own and advances by one byte.
UChar32 next_char(std::string_view text, std::size_t& i);
// The character ending at `i`.
UChar32 char_before(std::string_view text, std::size_t i);

// True when something other than white space remains.
bool is_nonblank(std::string_view text);

}  // namespace quorin::api::unicode
