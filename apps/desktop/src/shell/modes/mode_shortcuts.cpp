#include "shell/modes/mode_shortcuts.h"

#include <algorithm>

#include <fmt/format.h>

#include <quorin/platform/threads.h>

#include "bridge/trust.h"
#include "shell/preferences/preferences_area.h"
#include "shell/preferences/shortcut_text.h"
#include "shell/session/dictation.h"
#include "shell/session/session.h"
#include "shell/session/session_commands.h"

namespace quorin::desktop {

namespace {

using namespace std::chrono_literals;

Preferences current_preferences(const ModesContext& area) {
  return area.session.preferences ? area.session.preferences->current() : Preferences{};
}

// The recording or cancel text as a key shortcut; none for a modifier-only one.
std::expected<std::optional<platform::KeyChord>, std::string> main_shortcut(const std::string& text) {
  if (is_modifier_only_shortcut(text)) {
    TRY(parse_modifier_only_shortcut(text));
    return std::nullopt;
  }
  return TRY(parse_key_shortcut(text));
}

std::uint8_t modifier_bit(std::uint32_t code) {
  switch (code) {
    case 16:
      return platform::KeyChord::shift;
    case 17:
      return platform::KeyChord::ctrl;
    case 18:
      return platform::KeyChord::alt;
    default:
      return platform::KeyChord::super;
  }
}

void unregister(platform::Desktop& desktop, const std::vector<platform::KeyChord>& chords) {
  if (auto* registrar = desktop.shortcuts())
    for (const auto& chord : chords) registrar->remove(chord);
}

bool has_chord(const ModeShortcutBindings& bindings, const platform::KeyChord& chord) {
  return std::ranges::any_of(bindings, [&](const auto& b) { return b.shortcut == chord; });
}

// A capture runs, or the shell holds a dictation session.
std::expected<bool, std::string> dictation_active(ModesContext& area) {
  auto status = TRY(area.session.recorder.status());
  if (status.active) return true;
  auto& session = area.session.state;
  return dictation_under_way(session, session.message());
}

// Registers what `next` adds, drops what it no longer has, and records it. The caller holds the
// maintenance permit.
std::expected<void, std::string> apply_bindings(ModesContext& area, const ModeShortcutBindings& next,
                                                std::uint64_t revision) {
  auto& part = area.modes;
  ModeShortcutBindings old;
  {
    std::lock_guard lock(part.registry_mutex);
    old = part.registry;
  }
  TRY(register_global_mode_shortcut(area.session.desktop, old, next));
  std::vector<platform::KeyChord> gone;
  for (const auto& b : old)
    if (!has_chord(next, b.shortcut)) gone.push_back(b.shortcut);
  unregister(area.session.desktop, gone);
  std::lock_guard lock(part.registry_mutex);
  part.registry = next;
  part.revision = revision;
  return {};
}

// A save made elsewhere: the registrations follow the saved modes, or stay and the user is told.
void resync(ModesContext& area) {
  auto service = area.settings();
  if (!service) return;
  auto modes = (*service)->mode_settings();
  if (!modes) return;
  auto& part = area.modes;
  {
    std::lock_guard lock(part.registry_mutex);
    if (part.revision == modes->revision) return;  // our own save, already followed
  }
  auto bindings = validate_mode_shortcuts(*modes, current_preferences(area));
  auto applied = bindings ? apply_bindings(area, *bindings, modes->revision) : std::unexpected(bindings.error());
  if (applied) return;
  {
    std::lock_guard lock(part.registry_mutex);
    part.revision = modes->revision;  // told once per saved document
  }
  show_notice(area.session, std::nullopt, kModeShortcutsTitle, applied.error(), 8000);
}

void follow_saves(ModesContext& area, std::stop_token stop) {
  platform::name_current_thread("mode-shortcuts");
  auto service = area.settings();
  if (!service) return;
  std::uint64_t seen = (*service)->wait_mode_settings_saved(0, stop, 0ms);
  bool pending = false;
  while (!stop.stop_requested()) {
    // Nothing pending: only a save can give work.
    auto now = (*service)->wait_mode_settings_saved(
        seen, stop, pending ? std::optional(std::chrono::milliseconds(200)) : std::nullopt);
    if (now != seen) {
      seen = now;
      pending = true;
    }
    if (!pending) continue;
    // Tried, never waited for: a settings command holding it is asked again shortly.
    auto permit = area.session.maintenance.try_acquire();
    if (!permit) continue;
    pending = false;
    resync(area);
  }
}

CommandResult modes_save(CommandCall<ModesContext>& c) {
  TRY(ensure_trusted_window(c.window, kMainLabel));
  auto& area = c.area;
  auto permit = area.session.maintenance.try_acquire();
  if (!permit) return std::unexpected(std::string(kSettingsMaintenanceBusy));
  const auto& submitted = c.args.value("settings");
  auto service = area.settings();
  if (!service) return std::unexpected(service.error().message);
  auto modes = (*service)->read_mode_settings(submitted);
  if (!modes)
    return std::unexpected(fmt::format("Command modes_save got an invalid argument \"settings\": {}.", modes.error()));
  auto next = TRY(validate_mode_shortcuts(*modes, current_preferences(area)));
  auto& part = area.modes;
  ModeShortcutBindings old;
  {
    std::lock_guard lock(part.registry_mutex);
    old = part.registry;
  }
  if (next != old && TRY(dictation_active(area))) return std::unexpected(std::string(kModeShortcutsDuringRecording));
  if (auto opened = (*service)->open_modes(); !opened) return std::unexpected(opened.error().message);
  auto added = TRY(register_global_mode_shortcut(area.session.desktop, old, next));
  auto saved = (*service)->save_mode_settings(submitted);
  if (!saved) {
    unregister(area.session.desktop, added);
    return std::unexpected(saved.error().message);
  }
  std::vector<platform::KeyChord> gone;
  for (const auto& b : old)
    if (!has_chord(next, b.shortcut)) gone.push_back(b.shortcut);
  unregister(area.session.desktop, gone);
  {
    std::lock_guard lock(part.registry_mutex);
    part.registry = std::move(next);
    part.revision = saved->revision;
  }
  return saved->document;
}

}  // namespace

void ModeShortcutState::stop() {
  if (!follower.joinable()) return;
  follower.request_stop();
  follower.join();
}

std::expected<ModeShortcutBindings, std::string> validate_mode_shortcuts(const api::ModeSettings& modes,
                                                                         const Preferences& preferences) {
  auto recording = TRY(main_shortcut(preferences.recording));
  auto cancel = TRY(main_shortcut(preferences.cancel));
  ModeShortcutBindings bindings;
  for (const auto& profile : modes.profiles) {
    if (!profile.shortcut) continue;
    const auto& text = *profile.shortcut;
    if (is_modifier_only_shortcut(text)) {
      TRY(parse_modifier_only_shortcut(text));
      return std::unexpected(std::string(kModeShortcutNeedsKey));
    }
    auto chord = TRY(parse_key_shortcut(text));
    if ((recording && chord == *recording) || (cancel && chord == *cancel) || has_chord(bindings, chord))
      return std::unexpected(std::string(kModeShortcutNotUnique));
    bindings.push_back({chord, profile.id});
  }
  TRY(check_mode_shortcut_conflict(bindings, preferences));
  return bindings;
}

std::expected<void, std::string> check_mode_shortcut_conflict(const ModeShortcutBindings& bindings,
                                                              const Preferences& preferences) {
  for (const auto* text : {&preferences.recording, &preferences.cancel}) {
    if (!is_modifier_only_shortcut(*text)) continue;
    auto codes = TRY(parse_modifier_only_shortcut(*text));
    std::uint8_t modifiers = 0;
    for (auto code : codes) modifiers |= modifier_bit(code);
    for (const auto& b : bindings)
      if ((b.shortcut.modifiers & modifiers) == modifiers)
        return std::unexpected(std::string(kModeShortcutModifierConflict));
  }
  return {};
}

std::expected<std::vector<platform::KeyChord>, std::string> register_global_mode_shortcut(
    platform::Desktop& desktop, const ModeShortcutBindings& old_bindings, const ModeShortcutBindings& new_bindings) {
  std::vector<platform::KeyChord> added;
  auto* registrar = desktop.shortcuts();
  for (const auto& b : new_bindings) {
    if (has_chord(old_bindings, b.shortcut) || std::ranges::find(added, b.shortcut) != added.end()) continue;
    if (!registrar ||
        !registrar->add_for(b.shortcut, {"mode-" + b.profile_id, "Dictate with one of your writing modes"})) {
      unregister(desktop, added);
      return std::unexpected(std::string(kModeShortcutTaken));
    }
    added.push_back(b.shortcut);
  }
  return added;
}

std::expected<void, std::string> start_mode_shortcuts(ModesContext& area) {
  area.shortcuts.mode_shortcut = [&area](platform::KeyChord chord, bool pressed) {
    return handle_mode_shortcut(area, chord, pressed);
  };
  auto& part = area.modes;
  if (auto* preferences = area.session.preferences.get())
    preferences->set_mode_neighbours(
        [&part](const Preferences& next) {
          std::lock_guard lock(part.registry_mutex);
          return check_mode_shortcut_conflict(part.registry, next);
        },
        [&part](const platform::KeyChord& chord) {
          std::lock_guard lock(part.registry_mutex);
          return has_chord(part.registry, chord);
        });
  part.follower = std::jthread([&area](std::stop_token stop) { follow_saves(area, std::move(stop)); });
  auto service = area.settings();
  if (!service) return std::unexpected(service.error().message);
  auto modes = (*service)->mode_settings();
  if (!modes) return std::unexpected(modes.error().message);
  {
    std::lock_guard lock(part.registry_mutex);
    part.revision = modes->revision;
  }
  auto bindings = TRY(validate_mode_shortcuts(*modes, current_preferences(area)));
  return apply_bindings(area, bindings, modes->revision);
}

bool handle_mode_shortcut(ModesContext& area, platform::KeyChord shortcut, bool pressed) {
  auto& part = area.modes;
  std::string profile_id;
  {
    std::lock_guard lock(part.registry_mutex);
    auto it = std::ranges::find(part.registry, shortcut, &ModeShortcutBinding::shortcut);
    if (it == part.registry.end()) return false;
    profile_id = it->profile_id;
  }
  {
    std::lock_guard lock(part.held_mutex);
    auto held = std::ranges::find(part.held, shortcut);
    if (!pressed) {
      if (held != part.held.end()) part.held.erase(held);
      return true;
    }
    if (area.shortcuts.capture_active.load() || held != part.held.end()) return true;
    part.held.push_back(shortcut);
  }
  mode_pressed(area.session, std::move(profile_id));
  return true;
}

std::span<const AreaCommand<ModesContext>> mode_commands() {
  static const std::vector<AreaCommand<ModesContext>> commands{
      {"modes_save", kMainLabel, Runs::async, {req("settings", ArgType::object)}, modes_save, {}},
  };
  return commands;
}

}  // namespace quorin::desktop
