// Small commands of the main window: the data folder, a provider key, the shortcut dialog flag.
#include <algorithm>
#include <array>
#include <system_error>

#include "shell/commands.h"
#include "shell/shell.h"

namespace quorin::desktop {

namespace fs = std::filesystem;

std::atomic<bool> shortcut_capture_mask{false};

CommandResult shortcut_capture(CommandContext& c) {
  bool active = c.args.boolean("active");
  c.shell.shortcut_capture_active.store(active);
  // A combination pressed before or during the dialog must not count as still held.
  c.shell.recording_chord_held.store(false);
  shortcut_capture_mask.store(active);
  return json::Value();
}

CommandResult open_data_folder(CommandContext& c) {
  if (!c.shell.desktop.launcher().open_folder(c.shell.data_root.string()))
    return std::unexpected("The folder could not be opened. The path above can be pasted into a file manager.");
  return json::Value();
}

CommandResult data_location(CommandContext& c) {
  // Bytes that are not UTF-8 become U+FFFD when the answer is written.
  return json::Value{{"root", c.shell.data_root.string()}};
}

namespace {

std::expected<void, std::string> remove_protected_key(const fs::path& root, std::string_view provider) {
  static constexpr std::array<std::string_view, 4> kProviders{"openai", "gemini", "grok", "openrouter"};
  if (std::find(kProviders.begin(), kProviders.end(), provider) == kProviders.end())
    return std::unexpected("Unknown provider.");
  std::error_code ec;
  fs::remove(root / "State" / "credentials" / (std::string(provider) + ".cred"), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected("Could not remove protected key.");
  return {};
}

}  // namespace

CommandResult credential_remove(CommandContext& c) {
  TRY(remove_protected_key(c.shell.data_root, c.args.text("provider")));
  return json::Value();
}

}  // namespace quorin::desktop
