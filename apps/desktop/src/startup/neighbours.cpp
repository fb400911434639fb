#include "startup/neighbours.h"

namespace quorin::desktop {

std::expected<SystemSettings, std::string> load_system_settings_stub(const std::filesystem::path&) {
  return SystemSettings{};
}

void set_recording_cues_stub(bool, bool) {}

std::optional<std::vector<Uuid>> list_stored_recording_ids_stub() { return std::nullopt; }
std::optional<std::vector<Uuid>> list_job_recording_ids_stub() { return std::nullopt; }
std::optional<std::filesystem::path> open_mode_store_stub() { return std::nullopt; }

}  // namespace quorin::desktop
