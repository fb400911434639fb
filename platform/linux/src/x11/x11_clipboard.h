#pragma once
// The X11 CLIPBOARD selection. The program owns it from a hidden window on a thread of its own
// and answers each request as it comes (X11's delayed rendering), so it learns who reads its
// text; XFixes owner notifications drive the change counter. Snapshots read every offered
// target, and a restore offers them again.
#include <memory>

#include "quorin/platform/clipboard.h"

namespace quorin::platform::linux_desktop {

// None without an X display or without the XFixes extension.
std::unique_ptr<Clipboard> make_x11_clipboard();

}  // namespace quorin::platform::linux_desktop
