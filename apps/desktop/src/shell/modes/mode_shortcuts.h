#pragma once
// The writing modes' commands and shortcuts: a mode's own key shortcut starts a dictation in that
// mode, or stops the one running. The registry lists what this shell registered; `modes_save` saves the modes and
// keeps the registrations in step, and a save made elsewhere (a route, a sync) is followed.
#include <cstdint>
#include <expected>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bridge/command_table.h"
#include "quorin/platform/keys.h"
#include "shell/core/ports/mode_settings_port.h"
#include "shell/core/ports/port_source.h"
#include "shell/session/session_commands.h"
#include "shell/shortcuts/shortcuts.h"

namespace quorin::desktop {

struct Preferences;

struct ModeShortcutBinding {
  platform::KeyChord shortcut;
  std::string profile_id;
  bool operator==(const ModeShortcutBinding&) const = default;
};
using ModeShortcutBindings = std::vector<ModeShortcutBinding>;

struct ModeShortcutState {
  std::mutex registry_mutex;
  ModeShortcutBindings registry;  // under registry_mutex
  std::uint64_t revision{0};      // the modes revision the registry follows; under registry_mutex
  std::mutex held_mutex;
  std::vector<platform::KeyChord> held;  // pressed and not yet released; under held_mutex
  std::jthread follower;                 // follows saves made elsewhere

  void stop();
};

// What the modes' commands and shortcuts reach, bound by the composition root (startup/shell.h):
// the area's registry, the shortcuts whose hook it sets, the session it starts and stops
// dictations in (with the desktop, recorder, maintenance permit and preferences) and the
// service's saved modes.
struct ModesContext {
  ModeShortcutState& modes;
  RecordingShortcutState& shortcuts;
  SessionContext& session;
  const PortSource<ModeSettingsPort>& settings;
};

inline constexpr std::string_view kModeShortcutsTitle = "Mode shortcuts";
inline constexpr std::string_view kModeShortcutNeedsKey =
    "Mode shortcuts need modifiers and a letter, number or function key.";
inline constexpr std::string_view kModeShortcutNotUnique =
    "Each mode shortcut must be different from other modes and the main recording/cancel shortcuts.";
inline constexpr std::string_view kModeShortcutModifierConflict =
    "A mode shortcut cannot start with the modifier-only recording/cancel shortcut. Choose different modifiers.";
inline constexpr std::string_view kModeShortcutTaken =
    "A mode shortcut is already used by another app. Previous settings are retained.";
inline constexpr std::string_view kModeShortcutsDuringRecording = "Finish recording before changing mode shortcuts.";
inline constexpr std::string_view kSettingsMaintenanceBusy = "Settings maintenance is busy.";

// The bindings the modes call for, in profile order.
std::expected<ModeShortcutBindings, std::string> validate_mode_shortcuts(const api::ModeSettings& modes,
                                                                         const Preferences& preferences);
// A binding that holds every modifier of a modifier-only recording or cancel shortcut.
std::expected<void, std::string> check_mode_shortcut_conflict(const ModeShortcutBindings& bindings,
                                                              const Preferences& preferences);
// Registers the new shortcuts the old bindings lack; on a refusal unregisters them again.
std::expected<std::vector<platform::KeyChord>, std::string> register_global_mode_shortcut(
    platform::Desktop& desktop, const ModeShortcutBindings& old_bindings, const ModeShortcutBindings& new_bindings);

// At setup: reads the modes under the store's lock, registers their shortcuts, answers the
// shortcut handler's first question from then on and follows later saves. A message is for the
// "Mode shortcuts" dialog; the program goes on without mode shortcuts.
std::expected<void, std::string> start_mode_shortcuts(ModesContext& area);
// True when `shortcut` is a mode shortcut (handled here).
bool handle_mode_shortcut(ModesContext& area, platform::KeyChord shortcut, bool pressed);

// modes_save.
std::span<const AreaCommand<ModesContext>> mode_commands();

}  // namespace quorin::desktop
