// The quorin program with one test hook, built only for the whole-program tests: once the shell is
// set up, the script in the file named by QUORIN_E2E_MAIN_SCRIPT runs in the main window's page,
// where it calls the shell's commands through the page's own bridge, as the page's code does.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "bridge/trust.h"
#include "lib/store.h"
#include "quorin/platform/linux/linux_platform.h"
#include "startup/desktop_main.h"

int main(int argc, char** argv) {
  ::umask(077);
  std::vector<std::string> args(argv + 1, argv + argc);
  auto platform = quorin::platform::linux_desktop::make_platform();
  quorin::desktop::StartupOptions options;
  options.assets = quorin::desktop::embedded_page_assets();
  if (const char* path = std::getenv("QUORIN_E2E_MAIN_SCRIPT")) {
    auto script = quorin::api::read_file(path);
    if (!script) return 3;
    options.after_setup = [script = *script](quorin::platform::Desktop& desktop) {
      if (auto main = desktop.windows().window(quorin::desktop::kMainLabel)) main->evaluate_script(script);
    };
  }
  return quorin::desktop::desktop_main(args, *platform, options);
}
