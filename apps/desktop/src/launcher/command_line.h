#pragma once
// The program's command line: optional "--hidden" and "--autostart" (in this order), then
// nothing, or "--user-root" or "--probe" with an absolute directory.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/product.h"

namespace quorin::desktop {

inline constexpr const char* kUsageMessage = with_product_name<"Usage: {product} [--user-root <absolute directory>]">;
inline constexpr const char* kRootNotAbsoluteMessage = "User root must be absolute.";

struct StartupFlags {
  bool hidden{false};
  bool autostart{false};
  bool probe{false};
  std::optional<std::filesystem::path> root;  // none: the default data root

  bool operator==(const StartupFlags&) const = default;
};

// Reads the arguments after the program name; the error is the message start-up fails with.
std::expected<StartupFlags, std::string> parse_command_line(std::vector<std::string> args);

// The launch line of the start-up log.
std::string launch_line(const StartupFlags& flags);

}  // namespace quorin::desktop
