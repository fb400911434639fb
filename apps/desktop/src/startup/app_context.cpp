#include "startup/app_context.h"

namespace quorin::desktop {

std::string content_security_policy() {
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
         "font-src 'self'; media-src 'self' blob:; connect-src 'self'; object-src 'none'; frame-src 'none'; "
         "base-uri 'none'; form-action 'none'";
}

AppContext generate_app_context(std::span<const EmbeddedAsset> assets) {
  return AppContext{kProductName, "0.36.0", "com.varnex.quorin", content_security_policy(), assets};
}

}  // namespace quorin::desktop
