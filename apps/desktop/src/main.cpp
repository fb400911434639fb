// The desktop program's entry (started by the launcher): hands the command line and the real Linux
// desktop to the shell's entry.
#include <string>
#include <vector>

#include "launcher/launcher_main.h"
#include "quorin/platform/linux/linux_platform.h"
#include "quorin/platform/process.h"
#include "quorin/platform/threads.h"
#include "startup/desktop_main.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Started directly rather than through its launcher, it answers the same command lines.
  if (auto status = quorin::desktop::launcher_main(args)) return *status;
  // Set before any thread or process starts, so that all of them inherit it: on a busy machine a
  // dictation's every hand-off, from the recorder to the paste, waits for a processor.
  quorin::platform::prefer_short_slices();
  // Whatever the program or its libraries (the web view's data among them) create is private to
  // the user; the program's own files keep their explicit modes as well.
  quorin::platform::keep_new_files_private();
  auto platform = quorin::platform::linux_desktop::make_platform();
  quorin::desktop::StartupOptions options;
  options.manifest_required = QUORIN_PACKAGED;
  options.assets = quorin::desktop::embedded_page_assets();
  int code = quorin::desktop::desktop_main(args, *platform, options);
  platform.reset();
  // An installed update asked for the program to start again from its new folder.
  quorin::platform::restart_if_requested();
  return code;
}
