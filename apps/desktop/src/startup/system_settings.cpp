#include "startup/system_settings.h"

#include <optional>
#include <string>

#include "lib/json.h"
#include "lib/log.h"
#include "lib/store.h"

namespace quorin::desktop {

namespace {

std::optional<SystemSettings> read_system_settings(const std::string& text) {
  auto value = json::parse_strict(text);  // refuses repeated keys
  if (!value || !value->is_object()) return std::nullopt;
  SystemSettings settings;
  for (const auto& [key, member] : value->items()) {
    if (!member.is_boolean()) return std::nullopt;
    if (key == "sounds") settings.sounds = member.get<bool>();
    else if (key == "duck_audio") settings.duck_audio = member.get<bool>();
    else if (key != "launch_at_login") return std::nullopt;
  }
  return settings;
}

}  // namespace

std::expected<SystemSettings, std::string> load_system_settings(const std::filesystem::path& data_root,
                                                                std::uint64_t now_ms) {
  const auto path = data_root / "State" / "system.json";
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return SystemSettings{};
  // A file that could not be read may be sound: it stays where it is.
  auto text = api::read_file(path);
  if (!text) {
    log::error("System settings could not be read ({}).", text.error().message());
    return std::unexpected(std::string(kCannotReadSystemSettings));
  }
  if (auto settings = read_system_settings(*text)) return *settings;
  auto aside = api::set_aside_damaged(path, now_ms);
  if (!aside) {
    // Going on would let the next save overwrite it.
    log::error("System settings are invalid and could not be set aside.");
    return std::unexpected(std::string(kInvalidSystemSettings));
  }
  log::warn("System settings are invalid and were set aside as {}; every switch is off.", aside->filename().string());
  return SystemSettings{};
}

}  // namespace quorin::desktop
