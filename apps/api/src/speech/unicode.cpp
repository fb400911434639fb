#include "speech/unicode.h"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace quorin::api::unicode {

namespace {

struct Range {
  UChar32 first, last;
};

// Marks that keep a word together although they are not alphabetic.
constexpr Range kWordMarks[] = {
    {0x0300, 0x036F}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2}, {0x05C4, 0x05C5},
    {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200C, 0x200D}, {0x203F, 0x2040}, {0x20D0, 0x20FF}, {0xFE20, 0xFE2F},
};

bool is_numeric(UChar32 c) {
  auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

bool is_white_space(UChar32 c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return c >= 0 && u_isUWhiteSpace(c);
}

bool is_alphanumeric(UChar32 c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || is_numeric(c);
}

bool is_alphabetic(UChar32 c) {
  if (c < 0) return false;
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC);
}

bool is_word_char(UChar32 c) {
  if (c < 0) return false;
  if (c == '_' || is_alphanumeric(c)) return true;
  return std::any_of(std::begin(kWordMarks), std::end(kWordMarks),
                     [c](const Range& r) { return c >= r.first && c <= r.last; });
}

Lower lowercase(UChar32 c) {
  Lower out;
  if (c < 0x80) {
    out.chars[0] = c >= 'A' && c <= 'Z' ? c + 32 : c;
    out.size = 1;
    return out;
  }
  if (!u_hasBinaryProperty(c, UCHAR_CHANGES_WHEN_LOWERCASED)) {
    out.chars[0] = c;
    out.size = 1;
    return out;
  }
  UChar src[2];
  int32_t src_len = 0;
  UBool error = false;
  U16_APPEND(src, src_len, 2, c, error);
  UChar dest[8];
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = error ? -1 : u_strToLower(dest, 8, src, src_len, "", &status);
  if (n < 0 || U_FAILURE(status)) {
    out.chars[0] = c;
    out.size = 1;
    return out;
  }
  for (int32_t i = 0; i < n && out.size < out.chars.size();) {
    UChar32 lc;
    U16_NEXT(dest, i, n, lc);
    out.chars[out.size++] = lc;
  }
  return out;
}

UChar32 next_char(std::string_view text, std::size_t& i) {
  auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  auto at = static_cast<int32_t>(i);
  UChar32 cp;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), at, static_cast<int32_t>(text.size()), cp);
  if (cp < 0) {
    // One byte at a time, each its own "character" that only equals itself.
    i += 1;
    return -1 - static_cast<UChar32>(c);
  }
  i = static_cast<std::size_t>(at);
  return cp;
}

UChar32 char_before(std::string_view text, std::size_t i) {
  auto c = static_cast<unsigned char>(text[i - 1]);
  if (c < 0x80) return c;
  auto at = static_cast<int32_t>(i);
  UChar32 cp;
  U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, at, cp);
  return cp < 0 ? -1 - static_cast<UChar32>(c) : cp;
}

bool is_nonblank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();)
    if (!is_white_space(next_char(text, i))) return true;
  return false;
}

}  // namespace quorin::api::unicode
