#pragma once
// The storage controls of the main window: how much the program keeps, and clearing saved
// dictations from before a date after the user reviewed exactly what goes.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bridge/command_table.h"
#include "lib/uuid.h"
#include "shell/capture/capture_area.h"
#include "shell/core/history_port.h"

namespace quorin::desktop {

// What a confirmation may delete: the recordings the user was shown counted.
struct StoragePreview {
  Uuid id;
  std::optional<std::uint64_t> before_ms;  // recordings created strictly before it; none: every one
  std::vector<Uuid> recording_ids;         // ascending, no duplicates
  std::uint64_t jobs{0};
  bool history{false};  // transcripts go too
};

struct StorageContext {
  CaptureContext& capture;
  const std::filesystem::path& data_root;
  // The account history, whose local transcript copies go with "Audio and transcripts".
  std::unique_ptr<HistoryPort>& history;
  // The last preview; only a successful review replaces it, so it stays valid after it ran.
  std::mutex preview_lock{};
  std::optional<StoragePreview> preview{};
};

std::span<const AreaCommand<StorageContext>> storage_commands();

// Refuses while a capture, a dictation or history maintenance is under way.
std::expected<void, std::string> ensure_dictation_idle(CaptureContext& area);

}  // namespace quorin::desktop
