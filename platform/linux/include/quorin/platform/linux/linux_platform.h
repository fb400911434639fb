#pragma once
// The real Linux desktop: GTK 3 and WebKitGTK on the user's display.
#include <memory>

#include "quorin/platform/desktop.h"

namespace quorin::platform::linux_desktop {

std::unique_ptr<Platform> make_platform();

}  // namespace quorin::platform::linux_desktop
