#include "session/launcher.h"

#include <glib.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

namespace quorin::platform::linux_desktop {

namespace {

// What the opener needs to reach the user's desktop and to find its programs; nothing else of
// the program's environment goes with it.
constexpr std::array<const char*, 14> kPassedOn{"PATH",
                                                "TMPDIR",
                                                "HOME",
                                                "DISPLAY",
                                                "XAUTHORITY",
                                                "WAYLAND_DISPLAY",
                                                "DBUS_SESSION_BUS_ADDRESS",
                                                "XDG_RUNTIME_DIR",
                                                "XDG_CURRENT_DESKTOP",
                                                "XDG_SESSION_TYPE",
                                                "XDG_DATA_DIRS",
                                                "XDG_CONFIG_DIRS",
                                                "XDG_DATA_HOME",
                                                "XDG_CONFIG_HOME"};

// Starts xdg-open with one argument and does not wait; GLib reaps it.
bool spawn_opener(const std::string& target) {
  // An argument beginning with "-" would be read as an option.
  if (target.empty() || target.front() == '-') return false;
  std::vector<std::string> env{"LANG=C"};
  for (const char* name : kPassedOn)
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = "xdg-open";
  std::string argument = target;
  std::array<char*, 3> argv{program.data(), argument.data(), nullptr};
  GError* error = nullptr;
  auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH_FROM_ENVP | G_SPAWN_STDOUT_TO_DEV_NULL |
                                        G_SPAWN_STDERR_TO_DEV_NULL | G_SPAWN_STDIN_FROM_DEV_NULL);
  bool started = g_spawn_async(nullptr, argv.data(), envp.data(), flags, nullptr, nullptr, nullptr, &error);
  g_clear_error(&error);
  return started;
}

// Plain http only to this machine's own 127.0.0.1 with a port (the sign-in fakes of tests).
bool loopback_http(std::string_view text) {
  constexpr std::string_view kPrefix = "http://127.0.0.1:";
  if (!text.starts_with(kPrefix)) return false;
  auto rest = text.substr(kPrefix.size());
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  return digits > 0 && (digits == rest.size() || rest[digits] == '/');
}

}  // namespace

bool LinuxLauncher::open_folder(const std::string& folder) {
  if (!std::filesystem::path(folder).is_absolute()) return false;
  return spawn_opener(folder);
}

bool LinuxLauncher::open_url(const std::string& address) {
  std::string_view text = address;
  if (!text.starts_with("https://") && !text.starts_with("mailto:") && !loopback_http(text)) return false;
  return spawn_opener(address);
}

}  // namespace quorin::platform::linux_desktop
