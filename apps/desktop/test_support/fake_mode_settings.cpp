#include "fake_mode_settings.h"

#include <algorithm>

#include "fake_refusal.h"

namespace quorin::desktop::testing {

FakeModeSettings::FakeModeSettings(api::ModeSettings settings) : settings_(std::move(settings)) {}

std::uint64_t FakeModeSettings::saves() const {
  std::lock_guard lock(m_);
  return saves_;
}

api::ApiResult<api::ModeSettings> FakeModeSettings::mode_settings() const {
  std::lock_guard lock(m_);
  return settings_;
}

std::expected<api::ModeSettings, std::string> FakeModeSettings::read_mode_settings(const json::Value& value) const {
  if (!value.is_object() || !value.contains("active") || !value.contains("profiles") || !value["profiles"].is_array() ||
      !value["active"].is_string())
    return std::unexpected("not a modes document");
  api::ModeSettings read{value.value("revision", std::uint64_t{1}), value["active"].get<std::string>(), {}, value};
  for (const auto& item : value["profiles"]) read.profiles.push_back(TRY(api::ModeProfile::from_json(item)));
  return read;
}

api::ApiResult<api::ModeSettings> FakeModeSettings::save_mode_settings(const json::Value& value) const {
  auto read = read_mode_settings(value);
  if (!read) return std::unexpected(refused(api::ErrorCode::invalid_request, read.error()));
  {
    std::lock_guard lock(m_);
    read->revision = settings_.revision + 1;
    settings_ = std::move(*read);
    ++saves_;
  }
  saved_.notify_all();
  return mode_settings();
}

std::vector<bool> FakeModeSettings::modes_ready(const api::ModeSettings& modes) const {
  std::lock_guard lock(m_);
  std::vector<bool> ready;
  for (const auto& p : modes.profiles)
    ready.push_back(p.kind == api::ModeKind::regular || std::ranges::find(ready_, p.id) != ready_.end());
  return ready;
}

void FakeModeSettings::set_ready(std::vector<std::string> ids) {
  std::lock_guard lock(m_);
  ready_ = std::move(ids);
}

std::uint64_t FakeModeSettings::wait_mode_settings_saved(std::uint64_t seen, std::stop_token stop,
                                                         std::optional<std::chrono::milliseconds> timeout) const {
  std::unique_lock lock(m_);
  auto moved = [&] { return saves_ != seen; };
  if (timeout)
    saved_.wait_for(lock, stop, *timeout, moved);
  else
    saved_.wait(lock, stop, moved);
  return saves_;
}

}  // namespace quorin::desktop::testing
