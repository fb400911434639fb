#include "bridge/trust.h"

#include <string>

#include "bridge/command_table.h"

namespace quorin::desktop {

bool is_app_origin(const ParsedUrl& url) {
  return url.scheme == kAssetScheme && url.host == "localhost" && url.username.empty() && !url.password && !url.port;
}

bool is_app_origin(std::string_view url) {
  auto parsed = parse_url(url);
  return parsed && is_app_origin(*parsed);
}

bool is_trusted_document(std::string_view label, std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed || !is_app_origin(*parsed)) return false;
  const auto& path = parsed->path;
  if (label == kMainLabel) return path.empty() || path == "/" || path == "/index.html";
  if (label == kOverlayLabel) return path == "/desktop-overlay.html";
  if (label == kTrayMenuLabel) return path == "/desktop-tray.html";
  return false;
}

bool is_command_allowed(std::string_view command, const platform::Window& window) {
  auto url = window.document_url();
  if (!url || !is_trusted_document(window.label(), *url)) return false;
  const CommandSpec* spec = find_command(command);
  return spec && spec->window == window.label();
}

std::string command_refusal(std::string_view command, const platform::Window& window) {
  auto url = window.document_url();
  if (!url || !is_trusted_document(window.label(), *url) || find_command(command)) return kUntrustedDocument;
  return "Command " + std::string(command) + " does not exist.";
}

std::expected<void, std::string> ensure_trusted_window(const platform::Window& window,
                                                       std::string_view expected_label) {
  if (window.label() != expected_label) return std::unexpected(kUntrustedDocument);
  auto url = window.document_url();
  if (!url || !is_trusted_document(expected_label, *url)) return std::unexpected(kUntrustedDocument);
  return {};
}

}  // namespace quorin::desktop
