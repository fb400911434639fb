#pragma once
// The configuration fixed at build time: the product's identity, its pages and the security
// policy every page is served with.
#include <span>
#include <string>

#include "launcher/identity.h"
#include "lib/product.h"
#include "shell/periphery/page_assets.h"

namespace quorin::desktop {

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string content_security_policy;
  std::span<const EmbeddedAsset> assets;
};

// Scripts (also named by the hashes of the built script files), styles, fonts, frames and requests
// from the program's own origin only; no objects, base element or form submission.
std::string content_security_policy(std::span<const EmbeddedAsset> assets);
AppContext generate_app_context(std::span<const EmbeddedAsset> assets);

}  // namespace quorin::desktop
