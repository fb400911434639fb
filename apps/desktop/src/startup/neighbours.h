#pragma once
// Start-up steps whose subsystems are not built yet. Each stub is named for the step it stands in
// for and does the least that keeps start-up honest: it never claims work it did not do.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/uuid.h"

namespace quorin::desktop {

struct SystemSettings {
  bool launch_at_login{false};
  bool sounds{true};
  bool duck_audio{false};
};

std::expected<SystemSettings, std::string> load_system_settings_stub(const std::filesystem::path& root);

}  // namespace quorin::desktop
