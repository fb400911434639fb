#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "shell/core/ports/mode_settings_port.h"

namespace quorin::desktop::testing {

class FakeModeSettings final : public ModeSettingsPort {
 public:
  explicit FakeModeSettings(api::ModeSettings settings = {});
  std::uint64_t saves() const;

  api::ApiResult<void> open_modes() const override { return {}; }
  api::ApiResult<api::ModeSettings> mode_settings() const override;
  // Reads the revision, the active profile and the profiles; refuses a document without them.
  std::expected<api::ModeSettings, std::string> read_mode_settings(const json::Value& settings) const override;
  api::ApiResult<api::ModeSettings> save_mode_settings(const json::Value& settings) const override;
  // Regular modes, and the profiles whose ids were marked ready.
  std::vector<bool> modes_ready(const api::ModeSettings& modes) const override;
  std::uint64_t wait_mode_settings_saved(std::uint64_t seen, std::stop_token stop,
                                         std::optional<std::chrono::milliseconds> timeout) const override;
  void set_ready(std::vector<std::string> ids);

 private:
  mutable std::mutex m_;
  mutable std::condition_variable_any saved_;
  std::vector<std::string> ready_;
  mutable api::ModeSettings settings_;
  mutable std::uint64_t saves_{0};
};

}  // namespace quorin::desktop::testing
