#include "shell/tray/tray_modes.h"

namespace quorin::desktop {

std::optional<std::vector<TrayMode>> read_tray_modes(const ModeSettingsPort& modes) {
  auto settings = modes.mode_settings();
  if (!settings) return std::nullopt;
  const auto ready = modes.modes_ready(*settings);
  const auto& documents = settings->document.value("profiles", json::Value::array());
  std::vector<TrayMode> out;
  for (std::size_t i = 0; i < settings->profiles.size(); ++i) {
    const auto& profile = settings->profiles[i];
    const auto name = i < documents.size() ? documents[i].value("name", json::Value()) : json::Value();
    out.push_back({profile.id, name.is_string() ? name.get<std::string>() : profile.id, profile.shortcut.value_or(""),
                   profile.id == settings->active, i < ready.size() && ready[i]});
  }
  return out;
}

std::expected<void, std::string> save_tray_mode(const ModeSettingsPort& modes, const std::string& id) {
  auto settings = modes.mode_settings();
  if (!settings) return std::unexpected(settings.error().message);
  if (settings->active == id) return {};
  // Saved against the revision just read: a change made meanwhile elsewhere is refused.
  auto document = settings->document;
  document["active"] = id;
  if (auto saved = modes.save_mode_settings(document); !saved) return std::unexpected(saved.error().message);
  return {};
}

}  // namespace quorin::desktop
