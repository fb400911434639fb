#pragma once
// Which pages may call the shell: each window shows one page of the program's own origin, and
// each window has its own list of commands.
#include <expected>
#include <string>
#include <string_view>

#include "bridge/url.h"
#include "quorin/platform/desktop.h"

namespace quorin::desktop {

inline constexpr const char* kUntrustedDocument = "Untrusted document.";
inline constexpr std::string_view kAssetScheme = "quorin";
inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kOverlayLabel = "overlay";
inline constexpr std::string_view kTrayMenuLabel = "tray-menu";

// The one origin the pages are served on: "quorin://localhost", with no user, password or port.
bool is_app_origin(const ParsedUrl& url);
bool is_app_origin(std::string_view url);
bool is_trusted_document(std::string_view label, std::string_view url);
// The bridge's rule: the calling window shows its own page and the command is on its list.
bool is_command_allowed(std::string_view command, const platform::Window& window);
// Why the bridge refuses a call that `is_command_allowed` refused: "Untrusted document." unless
// the window shows its own page and no window has the command, which is then named as unknown.
std::string command_refusal(std::string_view command, const platform::Window& window);
// The re-check at the start of every command body.
std::expected<void, std::string> ensure_trusted_window(const platform::Window& window, std::string_view expected_label);

}  // namespace quorin::desktop
