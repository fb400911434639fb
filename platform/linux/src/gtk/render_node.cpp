#include "gtk/render_node.h"

#include <filesystem>

namespace quorin::platform::linux_desktop {

bool has_render_node() {
  static const bool found = [] {
    std::error_code ec;
    for (const auto& node : std::filesystem::directory_iterator("/dev/dri", ec))
      if (node.path().filename().string().starts_with("renderD")) return true;
    return false;
  }();
  return found;
}

}  // namespace quorin::platform::linux_desktop
