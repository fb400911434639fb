#pragma once
#include "lib/router.h"

namespace quorin::api {

// The outermost layer: sets the six fixed security headers on every response.
Response add_security_headers(Request& request, const Handler& next);
inline Layer add_security_headers_layer() { return add_security_headers; }

}  // namespace quorin::api
