#pragma once
// The parts of an absolute URL that the trust rule looks at.
#include <optional>
#include <string>
#include <string_view>

namespace quorin::desktop {

struct ParsedUrl {
  std::string scheme;  // lower case
  std::string username;
  std::optional<std::string> password;
  std::string host;                   // lower case for http and https; as written otherwise
  std::optional<std::uint16_t> port;  // a port equal to the scheme's default is dropped
  std::string path;                   // without query and fragment, as written
};

// Parses an absolute URL with an authority ("scheme://..."); anything else is refused.
std::optional<ParsedUrl> parse_url(std::string_view text);

}  // namespace quorin::desktop
