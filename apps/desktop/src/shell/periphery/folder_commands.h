#pragma once
// Commands of the data folder and the stored provider keys.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "bridge/command_table.h"
#include "quorin/platform/dialogs.h"
#include "shell/periphery/periphery_context.h"

namespace quorin::desktop {

std::span<const AreaCommand<PeripheryContext>> folder_commands();

// The provider key operations of the main window and the tray. Each accepts only the providers
// that keep a key file ("Unknown provider." otherwise) and names the file itself.
// The prompt answers "saved" or "canceled".
std::expected<std::string, std::string> prompt_provider_key(platform::Dialogs& dialogs,
                                                            const std::filesystem::path& root,
                                                            std::string_view provider);
std::expected<void, std::string> remove_protected_key(const std::filesystem::path& root, std::string_view provider);

}  // namespace quorin::desktop
