#pragma once
// The preferences area of the shell: the one current record and the current theme, each behind
// its own lock, and the changes made through the page commands, the tray's panel switch and the
// panel's moves. A change is checked, registered, written and only then made current, so a
// failed change leaves the record, the file and the registered shortcuts as they were.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/sync.h"
#include "quorin/platform/desktop.h"
#include "quorin/platform/keys.h"
#include "shell/preferences/preferences.h"

namespace quorin::desktop {

inline constexpr std::string_view kMaintenanceBusy = "Settings maintenance is busy.";
inline constexpr std::string_view kFinishRecordingFirst = "Finish recording before changing shortcuts.";
inline constexpr std::string_view kShortcutOfMode =
    "This shortcut belongs to a dictation mode. Change it in Modes first.";
inline constexpr std::string_view kShortcutInUse = "Shortcut is already in use. Previous settings retained.";

// The recording shortcuts' registration, subscribed by the global shortcut handling. A save
// registers each new key shortcut before it writes, unregisters the old ones after, and hands
// the observer the new record when a shortcut text changed. Unset members do nothing.
struct ShortcutSubscriber {
  // For the preferences `next` saves; false: held by another application.
  std::function<bool(const platform::KeyChord&, const Preferences& next)> register_chord;
  std::function<void(const platform::KeyChord&)> unregister_chord;
  std::function<void(const Preferences&)> observe;  // the key lists the keyboard observer watches
};

// What a save asks of neighbouring areas. Unset members find nothing in the way.
struct PreferencesNeighbours {
  // True while a recording runs or the shell holds a dictation session; a message when unknown.
  std::function<std::expected<bool, std::string>()> dictation_active;
  // A mode shortcut that clashes with the new record's modifier-only shortcuts: its message.
  std::function<std::expected<void, std::string>(const Preferences&)> mode_shortcut_conflict;
  // The chord is registered for a writing mode.
  std::function<bool(const platform::KeyChord&)> mode_owns_chord;
  // Sets and remembers the main window's background colour.
  std::function<void(const std::string&)> window_background;
};

class PreferencesArea {
 public:
  PreferencesArea(std::filesystem::path data_root, Preferences initial, platform::Desktop& desktop,
                  TrySemaphore& maintenance);

  Preferences current() const;
  std::optional<OverlayTheme> theme() const;

  void subscribe(ShortcutSubscriber subscriber);
  void set_neighbours(PreferencesNeighbours neighbours);
  // The two questions the mode shortcuts answer; the other neighbours stay.
  void set_mode_neighbours(decltype(PreferencesNeighbours::mode_shortcut_conflict) conflict,
                           decltype(PreferencesNeighbours::mode_owns_chord) owns_chord);

  // The main window's save of a whole record.
  std::expected<void, std::string> save(Preferences next);
  std::expected<void, std::string> set_theme(OverlayTheme theme);
  // The tray's panel switch: "off" becomes "recording", anything else "off".
  std::expected<void, std::string> toggle_overlay_visibility();
  // The panel was dragged: remembered in memory while the placement is "remembered" (true then).
  bool panel_moved(platform::Point position);
  // Writes the current record, once a drag has ended; a failed write is ignored (the next save
  // writes it).
  void save_panel_position();

 private:
  void apply(const Preferences& next);  // make current, place the panel, tell the panel

  std::filesystem::path data_root_;
  platform::Desktop& desktop_;
  TrySemaphore& maintenance_;
  mutable std::mutex preferences_mutex_;
  Preferences preferences_;
  mutable std::mutex theme_mutex_;
  std::optional<OverlayTheme> theme_;
  mutable std::mutex links_mutex_;
  ShortcutSubscriber subscriber_;
  PreferencesNeighbours neighbours_;
};

}  // namespace quorin::desktop
