#include "shell/core/system_settings.h"

#include <string>

#include "lib/json.h"
#include "lib/log.h"
#include "storage/start_document.h"

namespace quorin::desktop {

namespace {

std::expected<SystemSettings, std::string> read_system_settings(const std::string& text) {
  auto value = json::parse_strict(text);  // refuses repeated keys
  if (!value || !value->is_object()) return std::unexpected("not an object of switches");
  SystemSettings settings;
  for (const auto& [key, member] : value->items()) {
    if (!member.is_boolean()) return std::unexpected("a switch that is not true or false");
    if (key == "sounds")
      settings.sounds = member.get<bool>();
    else if (key == "duck_audio")
      settings.duck_audio = member.get<bool>();
    else if (key != "launch_at_login")
      return std::unexpected("an unknown switch");
  }
  return settings;
}

}  // namespace

std::expected<SystemSettings, std::string> load_system_settings(const std::filesystem::path& data_root,
                                                                std::uint64_t now_ms) {
  using Kind = storage::StartDocumentFailure::Kind;
  auto read =
      storage::read_start_document<SystemSettings>(data_root / "State" / "system.json", now_ms, read_system_settings);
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
  return read->value.value_or(SystemSettings{});
}

}  // namespace quorin::desktop
