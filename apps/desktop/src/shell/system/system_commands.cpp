#include "shell/system/system_commands.h"

#include <fmt/format.h>

#include "bridge/trust.h"
#include "lib/store.h"
#include "shell/session/session_commands.h"

namespace quorin::desktop {

namespace {

using Call = CommandCall<SystemContext>;

CommandResult system_settings_get(Call& c) { return json::Value::parse(to_json_text(current_system_settings(c.area))); }

CommandResult system_settings_save(Call& c) {
  auto next = read_system_settings(c.args.value("settings"));
  if (!next)
    return std::unexpected(
        fmt::format("Command system_settings_save got an invalid argument \"settings\": {}.", next.error()));
  if (auto changed = c.args.optional_text("changed");
      changed && *changed != "launch_at_login" && *changed != "sounds" && *changed != "duck_audio")
    return std::unexpected(std::string(kUnknownSystemSetting));
  TRY(save_system_settings(c.area, *next));
  return json::Value::parse(to_json_text(c.area.settings));
}

}  // namespace

SystemSettings current_system_settings(SystemContext& c) {
  c.settings.launch_at_login = autostart_enabled(c.autostart);
  return c.settings;
}

std::expected<void, std::string> save_system_settings(SystemContext& c, const SystemSettings& next) {
  const bool previous = c.settings.launch_at_login;
  TRY(apply_autostart(c.autostart, next.launch_at_login));
  if (!api::write_store_text(c.data_root / "State" / "system.json", to_json_text(next), api::FailedTemporary::remove)) {
    (void)apply_autostart(c.autostart, previous);
    return std::unexpected(std::string(kSystemSettingsNotSaved));
  }
  c.settings = next;
  auto status = TRY(c.recorder.status());
  set_recording_cues(c.session, status.active, false);
  return {};
}

std::expected<void, std::string> toggle_system_setting(SystemContext& c, std::string_view name) {
  auto next = current_system_settings(c);
  if (name == "sounds")
    next.sounds = !next.sounds;
  else if (name == "duck")
    next.duck_audio = !next.duck_audio;
  else if (name == "startup")
    next.launch_at_login = !next.launch_at_login;
  else
    return std::unexpected(std::string(kUnknownSystemSetting));
  return save_system_settings(c, next);
}

std::span<const AreaCommand<SystemContext>> system_commands() {
  using enum ArgType;
  auto loop = Runs::loop;
  static const std::vector<AreaCommand<SystemContext>> commands{
      {"system_settings_get", kMainLabel, loop, {}, system_settings_get, {}},
      {"system_settings_save",
       kMainLabel,
       loop,
       {req("settings", object), opt("changed", text)},
       system_settings_save,
       {}},
  };
  return commands;
}

}  // namespace quorin::desktop
