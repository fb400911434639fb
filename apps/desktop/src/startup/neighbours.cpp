#include "startup/neighbours.h"

namespace quorin::desktop {

std::expected<SystemSettings, std::string> load_system_settings_stub(const std::filesystem::path&) {
  return SystemSettings{};
}

}  // namespace quorin::desktop
