#include "security_headers/security_headers.h"

#include <array>
#include <string_view>
#include <utility>

namespace quorin::api {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kHeaders = {{
    {"cache-control", "no-store"},
    {"x-content-type-options", "nosniff"},
    {"content-security-policy",
     "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src "
     "'self'; media-src 'self' blob:; connect-src 'self' blob:; object-src 'none'; base-uri 'none'; form-action "
     "'self'; frame-src 'self'; frame-ancestors 'self'"},
    {"x-frame-options", "SAMEORIGIN"},
    {"referrer-policy", "no-referrer"},
    {"permissions-policy", "microphone=(self), camera=(), geolocation=()"},
}};

}  // namespace

Response add_security_headers(Request& request, const Handler& next) {
  Response response = next(request);
  for (const auto& [name, value] : kHeaders) response.headers.set(name, value);  // replaces every earlier value
  return response;
}

}  // namespace quorin::api
