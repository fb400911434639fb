#pragma once
// The product's name as the user reads it, for the service's and the desktop's texts alike. The
// folder and file names on disk keep their own spelling: stored data is found by them.
#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace quorin {

inline constexpr const char* kProductName = "Velloran Dictate";

namespace product_text {

// A string literal as a template argument.
template <std::size_t N>
struct Literal {
  char chars[N]{};
  consteval Literal(const char (&text)[N]) { std::copy_n(text, N, chars); }
};

inline constexpr std::string_view kMark = "{product}";

consteval std::size_t named_size(std::string_view text) {
  std::size_t size = 0;
  for (std::size_t at = 0; at < text.size();) {
    if (text.substr(at).starts_with(kMark)) {
      size += std::string_view(kProductName).size();
      at += kMark.size();
    } else {
      ++size;
      ++at;
    }
  }
  return size;
}

template <Literal text>
inline constexpr auto named = [] {
  constexpr std::string_view source(text.chars, sizeof(text.chars) - 1);
  std::array<char, named_size(source) + 1> out{};
  std::size_t to = 0;
  for (std::size_t at = 0; at < source.size();) {
    if (source.substr(at).starts_with(kMark)) {
      for (char c : std::string_view(kProductName)) out[to++] = c;
      at += kMark.size();
    } else {
      out[to++] = source[at++];
    }
  }
  return out;
}();

}  // namespace product_text

// The sentence with every "{product}" replaced by the product's name when compiling, so a text
// that names the product stays a constant.
template <product_text::Literal text>
inline constexpr const char* with_product_name = product_text::named<text>.data();

}  // namespace quorin
