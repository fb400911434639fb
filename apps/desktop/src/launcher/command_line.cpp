#include "launcher/command_line.h"

namespace quorin::desktop {

std::expected<StartupFlags, std::string> parse_command_line(std::vector<std::string> args) {
  StartupFlags flags;
  auto take_first = [&](const char* flag) {
    if (args.empty() || args.front() != flag) return false;
    args.erase(args.begin());
    return true;
  };
  flags.hidden = take_first("--hidden");
  flags.autostart = take_first("--autostart");
  flags.probe = !args.empty() && args.front() == "--probe";
  if (args.empty()) return flags;
  if (args.size() != 2 || (args[0] != "--probe" && args[0] != "--user-root")) return std::unexpected(kUsageMessage);
  std::filesystem::path root(args[1]);
  if (!root.is_absolute()) return std::unexpected(kRootNotAbsoluteMessage);
  flags.root = root;
  return flags;
}

std::string launch_line(const StartupFlags& flags) {
  auto b = [](bool v) { return v ? "true" : "false"; };
  return std::string("launch hidden=") + b(flags.hidden) + " autostart=" + b(flags.autostart) +
         " probe=" + b(flags.probe);
}

}  // namespace quorin::desktop
