#include "bridge/url.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace quorin::desktop {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool is_special(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view text) {
  // Leading and trailing C0 controls and spaces are stripped, as browsers do.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
    return std::nullopt;
  for (char c : text.substr(0, colon))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  ParsedUrl url;
  url.scheme = lower(text.substr(0, colon));
  auto rest = text.substr(colon + 1);
  bool special = is_special(url.scheme);
  auto is_sep = [&](char c) { return c == '/' || (special && c == '\\'); };
  if (rest.size() < 2 || !is_sep(rest[0]) || !is_sep(rest[1])) return std::nullopt;
  rest.remove_prefix(2);
  auto authority_end = rest.find_first_of(special ? "/\\?#" : "/?#");
  auto authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);

  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    auto userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    auto sep = userinfo.find(':');
    url.username = std::string(userinfo.substr(0, sep));
    if (sep != std::string_view::npos) url.password = std::string(userinfo.substr(sep + 1));
    if (url.password && url.password->empty()) url.password.reset();
  }
  std::string_view host = authority;
  if (!host.starts_with('[')) {
    if (auto p = host.rfind(':'); p != std::string_view::npos) {
      auto digits = host.substr(p + 1);
      host = host.substr(0, p);
      if (!digits.empty()) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (ec != std::errc() || end != digits.data() + digits.size() || value > 65535) return std::nullopt;
        bool is_default = (url.scheme == "http" && value == 80) || (url.scheme == "https" && value == 443);
        if (!is_default) url.port = static_cast<std::uint16_t>(value);
      }
    }
  }
  if (special && host.empty()) return std::nullopt;
  url.host = special ? lower(host) : std::string(host);
  auto path_end = rest.find_first_of("?#");
  url.path = std::string(rest.substr(0, path_end));
  if (special && url.path.empty()) url.path = "/";
  return url;
}

}  // namespace quorin::desktop
