#include "startup/app_context.h"

#include <algorithm>
#include <vector>

#include "lib/product.h"

namespace quorin::desktop {

namespace {

// The order the hashes are listed in: the tray menu's script, the panel's, the level-meter
// worklet's, the main window's, then any shared chunk.
int script_rank(std::string_view path) {
  if (path.find("tray") != std::string_view::npos) return 0;
  if (path.find("overlay") != std::string_view::npos) return 1;
  if (path.find("level-processor") != std::string_view::npos) return 2;
  if (path.starts_with("/assets/index")) return 3;
  return 4;
}

std::string script_hashes(std::span<const EmbeddedAsset> assets) {
  std::vector<const EmbeddedAsset*> scripts;
  for (const auto& asset : assets)
    if (asset.path.ends_with(".js")) scripts.push_back(&asset);
  std::stable_sort(scripts.begin(), scripts.end(),
                   [](auto* a, auto* b) { return script_rank(a->path) < script_rank(b->path); });
  std::string out;
  for (const auto* script : scripts)
    if (!script->sha256.empty()) out += " 'sha256-" + std::string(script->sha256) + "'";
  return out;
}

}  // namespace

std::string content_security_policy(std::span<const EmbeddedAsset> assets) {
  // Frames only from the program itself: the settings' panel preview is one. The waveform reads
  // the player's audio through its blob: address, which WebKit counts as a connection.
  return "default-src 'self'; script-src 'self'" + script_hashes(assets) +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self'; media-src 'self' blob:; "
         "connect-src 'self' blob:; object-src 'none'; frame-src 'self'; base-uri 'none'; form-action 'none'";
}

AppContext generate_app_context(std::span<const EmbeddedAsset> assets) {
  return AppContext{kProductName, kVersion, kAppIdentifier, content_security_policy(assets), assets};
}

}  // namespace quorin::desktop
