#include "shell/preferences/preferences_commands.h"

#include <fmt/format.h>

#include "bridge/trust.h"
#include "shell/preferences/preferences_area.h"
#include "shell/preferences/window_place.h"

namespace quorin::desktop {

namespace {

using Call = CommandCall<PreferencesContext>;

// The argument read by the record's reading rules, refused in the bridge's words.
template <class Reader>
auto read_argument(std::string_view command, std::string_view key, const Call& c, Reader read)
    -> std::expected<typename decltype(read(json::Value()))::value_type, std::string> {
  auto record = read(c.args.value(key));
  if (!record)
    return std::unexpected(fmt::format("Command {} got an invalid argument \"{}\": {}.", command, key, record.error()));
  return std::move(*record);
}

CommandResult done(std::expected<void, std::string> outcome) {
  if (!outcome) return std::unexpected(outcome.error());
  return json::Value();
}

}  // namespace

void connect_preferences(PreferencesArea& area, std::function<std::expected<bool, std::string>()> dictation_active,
                         WindowPlaceContext& place) {
  PreferencesNeighbours neighbours;
  neighbours.dictation_active = std::move(dictation_active);
  neighbours.window_background = [&place](const std::string& colour) { remember_window_background(place, colour); };
  area.set_neighbours(std::move(neighbours));
}

namespace {

CommandResult preferences_get(Call& c) { return json::Value::parse(to_json_text(c.area.preferences->current())); }

CommandResult preferences_save(Call& c) {
  auto next = TRY(read_argument("preferences_save", "preferences", c, read_preferences));
  return done(c.area.preferences->save(std::move(next)));
}

CommandResult preferences_theme(Call& c) {
  auto theme = TRY(read_argument("preferences_theme", "theme", c, read_overlay_theme));
  return done(c.area.preferences->set_theme(std::move(theme)));
}

}  // namespace

std::span<const AreaCommand<PreferencesContext>> preferences_commands() {
  using enum ArgType;
  static const std::vector<AreaCommand<PreferencesContext>> commands{
      {"preferences_get", kMainLabel, Runs::loop, {}, preferences_get, {}},
      {"preferences_save", kMainLabel, Runs::loop, {req("preferences", object)}, preferences_save, {}},
      {"preferences_theme", kMainLabel, Runs::loop, {req("theme", object)}, preferences_theme, {}},
  };
  return commands;
}

}  // namespace quorin::desktop
