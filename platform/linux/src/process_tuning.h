#pragma once
// What the process does to its own memory at idle: the web engine's and the toolkit's set-up
// before GTK starts (`prepare_web_engine`, in linux_platform.h), the TLS library's load-time
// set-up skipped, and start-up's memory given back once it is over.

namespace quorin::platform::linux_desktop {

// Gives back the freed heap start-up left and unmaps the code only start-up ran.
void release_startup_memory();

}  // namespace quorin::platform::linux_desktop
