#pragma once
// The writing modes' saved settings: read, checked, saved and followed.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "jobs/mode_values.h"
#include "lib/api_error.h"
#include "lib/json.h"

namespace quorin::desktop {

class ModeSettingsPort {
 public:
  virtual ~ModeSettingsPort() = default;
  // The store opens on first use; this reports when it cannot.
  virtual api::ApiResult<void> open_modes() const = 0;
  // Read under the store's lock; the built-in modes while none are saved.
  virtual api::ApiResult<api::ModeSettings> mode_settings() const = 0;
  // Reads a submitted document as the store does; the refusal is the reading's text.
  virtual std::expected<api::ModeSettings, std::string> read_mode_settings(const json::Value& settings) const = 0;
  // Saves the page's document as the store checks it; the answer carries the stored revisions.
  virtual api::ApiResult<api::ModeSettings> save_mode_settings(const json::Value& settings) const = 0;
  // For each profile in order, whether it can run now: a Regular mode always, another when its
  // text model is configured.
  virtual std::vector<bool> modes_ready(const api::ModeSettings& modes) const = 0;
  // Counts the saves of the writing modes, whoever made them; waits until it differs from `seen`
  // (answering `seen` when stopped or timed out). Without a time-out it waits for a save, or a
  // second while the store cannot be opened.
  virtual std::uint64_t wait_mode_settings_saved(std::uint64_t seen, std::stop_token stop,
                                                 std::optional<std::chrono::milliseconds> timeout) const = 0;
};

}  // namespace quorin::desktop
