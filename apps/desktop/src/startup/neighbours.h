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

// Recording cues (sound, ducking, tray mark): nothing to turn on or off yet.
void set_recording_cues_stub(bool recording, bool play_cue);

// Sources of recording ids for the start-up recovery; none means the source does not exist yet.
std::optional<std::vector<Uuid>> list_stored_recording_ids_stub();
std::optional<std::vector<Uuid>> list_job_recording_ids_stub();
// The mode store's folder ("State/modes" of the service); none until the mode store exists.
std::optional<std::filesystem::path> open_mode_store_stub();

}  // namespace quorin::desktop
