#pragma once
// The real Linux desktop: GTK 3 and WebKitGTK on the user's display.
#include <memory>

#include "quorin/platform/desktop.h"

namespace quorin::platform::linux_desktop {

std::unique_ptr<Platform> make_platform();

// Sets up WebKit for the program's pages (and, where no GPU render node exists, GTK and WebKit to
// paint in software without preparing what only GPU painting uses). Call before GTK starts;
// `make_platform()`'s desktop calls it.
void prepare_web_engine();

}  // namespace quorin::platform::linux_desktop
