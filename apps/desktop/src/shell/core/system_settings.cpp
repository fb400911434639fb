#include "shell/core/system_settings.h"

#include <string>

#include "lib/json.h"
#include "lib/log.h"
#include "storage/start_document.h"

namespace quorin::desktop {

namespace {

std::expected<SystemSettings, std::string> read_file(const std::string& text) {
  auto value = json::parse_strict(text);  // refuses repeated keys
  if (!value) return std::unexpected("not an object of switches");
  return read_system_settings(*value);
}

}  // namespace

std::expected<SystemSettings, std::string> read_system_settings(const json::Value& value) {
  if (!value.is_object()) return std::unexpected("not an object of switches");
  SystemSettings settings;
  for (const auto& [key, member] : value.items()) {
    if (!member.is_boolean()) return std::unexpected("a switch that is not true or false");
    if (key == "sounds")
      settings.sounds = member.get<bool>();
    else if (key == "duck_audio")
      settings.duck_audio = member.get<bool>();
    else if (key == "launch_at_login")
      settings.launch_at_login = member.get<bool>();
    else
      return std::unexpected("an unknown switch");
  }
  return settings;
}

std::string to_json_text(const SystemSettings& s) {
  auto flag = [](bool on) { return on ? "true" : "false"; };
  return std::string("{\"launch_at_login\":") + flag(s.launch_at_login) + ",\"sounds\":" + flag(s.sounds) +
         ",\"duck_audio\":" + flag(s.duck_audio) + "}";
}

std::expected<SystemSettings, std::string> load_system_settings(const std::filesystem::path& data_root,
                                                                std::uint64_t now_ms) {
  using Kind = storage::StartDocumentFailure::Kind;
  auto read = storage::read_start_document<SystemSettings>(data_root / "State" / "system.json", now_ms, read_file);
  if (!read && read.error().kind == Kind::unreadable) {
    log::error("System settings could not be read ({}).", read.error().detail);
    return std::unexpected(std::string(kCannotReadSystemSettings));
  }
  if (!read) {
    // Going on would let the next save overwrite it.
    log::error("System settings are invalid and could not be set aside.");
    return std::unexpected(std::string(kInvalidSystemSettings));
  }
  if (read->set_aside)
    log::warn("System settings are invalid ({}) and were set aside as {}; every switch is off.", read->refusal,
              read->set_aside->filename().string());
  auto settings = read->value.value_or(SystemSettings{});
  settings.launch_at_login = false;
  return settings;
}

}  // namespace quorin::desktop
