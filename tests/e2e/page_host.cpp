// The quorin program built for whole-program tests: the same entry, desktop and pages, except that
// a test can run its own script in the main page, calling the page's commands and routes as the
// page does: a probe run hands the page the script named by QUORIN_TEST_PAGE_SCRIPT instead of the
// built-in harness, and an ordinary run evaluates the one named by QUORIN_E2E_MAIN_SCRIPT once the
// shell is set up. With QUORIN_E2E_PAGE_LOG, the scripts' "e2e_log" calls go to that file, and the
// scripts named by QUORIN_E2E_PANEL_SCRIPT and QUORIN_E2E_TRAY_SCRIPT run in the panel and in the
// tray menu after each of their loads (page_log.h).
// The program users run has no such way in.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "page_log.h"
#include "quorin/platform/linux/linux_platform.h"
#include "quorin/platform/process.h"
#include "startup/desktop_main.h"

namespace {

std::string read_script(const char* path) {
  std::ostringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  ::umask(077);
  std::vector<std::string> args(argv + 1, argv + argc);
  auto platform = quorin::platform::linux_desktop::make_platform();
  if (const char* log = std::getenv("QUORIN_E2E_PAGE_LOG")) {
    std::map<std::string, std::string> scripts;
    if (const char* path = std::getenv("QUORIN_E2E_PANEL_SCRIPT")) scripts["overlay"] = read_script(path);
    if (const char* path = std::getenv("QUORIN_E2E_TRAY_SCRIPT")) scripts["tray-menu"] = read_script(path);
    platform = quorin::e2e::with_page_log(std::move(platform), log, std::move(scripts));
  }
  quorin::desktop::StartupOptions options;
  options.assets = quorin::desktop::embedded_page_assets();
  // The runtime beside the real program, as it would find it.
  options.app_dir = std::filesystem::path(QUORIN_PROGRAM).parent_path();
  // A copy of the program laid out as an application folder of its own (the update tests).
  if (std::getenv("QUORIN_E2E_OWN_APP_DIR")) options.app_dir.reset();
  // A test script may wait for the test (a dialog typed into); the test bounds it by its own clock
  // (three minutes), and then looks at what a program still running is doing.
  options.probe_timing.result_deadline = std::chrono::minutes(5);
  if (const char* path = std::getenv("QUORIN_TEST_PAGE_SCRIPT")) options.probe_script = read_script(path);
  if (const char* path = std::getenv("QUORIN_E2E_MAIN_SCRIPT")) {
    options.after_setup = [script = read_script(path)](quorin::platform::Desktop& desktop) {
      if (auto main = desktop.windows().window("main")) main->evaluate_script(script);
    };
  }
  int code = quorin::desktop::desktop_main(args, *platform, options);
  platform.reset();
  quorin::platform::restart_if_requested();
  return code;
}
