#pragma once
// Whether the machine has a GPU the pages could draw with: a DRM render node.

namespace quorin::platform::linux_desktop {

bool has_render_node();

}  // namespace quorin::platform::linux_desktop
