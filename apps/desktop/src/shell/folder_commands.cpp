// Small commands of the main window: the data folder and a provider key.
#include "bridge/trust.h"
#include "providers/keys.h"
#include "shell/folder_commands.h"
#include "shell/shell.h"

namespace quorin::desktop {

namespace fs = std::filesystem;

namespace {

CommandResult open_data_folder(CommandContext& c) {
  if (!c.shell.desktop.launcher().open_folder(c.shell.data_root.string()))
    return std::unexpected("The folder could not be opened. The path above can be pasted into a file manager.");
  return json::Value();
}

CommandResult data_location(CommandContext& c) {
  // Bytes that are not UTF-8 become U+FFFD when the answer is written.
  return json::Value{{"root", c.shell.data_root.string()}};
}

// The key store owns the key files' names; only providers that keep a key file are accepted.
std::expected<void, std::string> remove_protected_key(const fs::path& root, std::string_view provider) {
  auto id = api::read_provider_id(json::Value(std::string(provider)));
  if (!id || !api::provider_key_file_name(*id)) return std::unexpected("Unknown provider.");
  if (!api::remove_provider_key_file(root / "State" / "credentials", *id))
    return std::unexpected("Could not remove protected key.");
  return {};
}

CommandResult credential_remove(CommandContext& c) {
  TRY(remove_protected_key(c.shell.data_root, c.args.text("provider")));
  return json::Value();
}

}  // namespace

std::span<const CommandSpec> folder_commands() {
  static const std::vector<CommandSpec> commands{
      {"credential_remove", kMainLabel, Runs::loop, {req("provider", ArgType::text)}, credential_remove, {}},
      {"data_location", kMainLabel, Runs::loop, {}, data_location, {}},
      {"open_data_folder", kMainLabel, Runs::loop, {}, open_data_folder, {}},
  };
  return commands;
}

}  // namespace quorin::desktop
