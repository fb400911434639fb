#pragma once
// The setup guide's progress ("State/onboarding.json") and the accessibility check.
#include <cstdint>
#include <filesystem>
#include <span>

#include "bridge/command_table.h"
#include "shell/periphery/periphery_context.h"

namespace quorin::desktop {

inline constexpr std::uint32_t kGuideVersion = 1;

std::span<const AreaCommand<PeripheryContext>> onboarding_commands();

// The finished guide version; 0 when the document is absent or not exactly {"completed_version": u32}.
std::uint32_t read_completed_version(const std::filesystem::path& data_root);

}  // namespace quorin::desktop
