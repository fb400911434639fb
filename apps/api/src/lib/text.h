#pragma once
// White space and control characters in UTF-8 text.
#include <cstddef>
#include <string_view>

namespace quorin::api {

// True when the text holds nothing but Unicode white space (or nothing at all).
bool is_blank_text(std::string_view text);
// The text without Unicode white space at either end; a broken UTF-8 sequence stops the trim.
std::string_view trim_white_space(std::string_view text);
// The length in bytes of the white space character at byte `at`; 0 when there is none there.
std::size_t white_space_at(std::string_view text, std::size_t at);
// True when the text holds a control character (U+0000 to U+001F, U+007F to U+009F).
bool has_control_character(std::string_view text);
// The text without ASCII white space (space, tab, line feed, vertical tab, form feed, carriage return) at either end.
std::string_view trim_ascii_space(std::string_view text);

}  // namespace quorin::api
