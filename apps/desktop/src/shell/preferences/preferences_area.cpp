#include "shell/preferences/preferences_area.h"

#include <algorithm>
#include <vector>

#include "bridge/trust.h"
#include "shell/preferences/placement.h"
#include "shell/preferences/preferences_file.h"
#include "shell/preferences/shortcut_text.h"

namespace quorin::desktop {

namespace {

using Chords = std::vector<platform::KeyChord>;

bool contains(const Chords& chords, const platform::KeyChord& chord) {
  return std::ranges::find(chords, chord) != chords.end();
}

// The registered forms of the recording and cancel texts, in that order; modifier-only texts
// have none.
std::expected<Chords, std::string> key_shortcuts(const Preferences& p) {
  Chords chords;
  for (const auto* text : {&p.recording, &p.cancel}) {
    auto chord = parse_shortcut(*text);
    if (!chord) return std::unexpected(chord.error());
    if (*chord) chords.push_back(**chord);
  }
  return chords;
}

}  // namespace

PreferencesArea::PreferencesArea(std::filesystem::path data_root, Preferences initial, platform::Desktop& desktop,
                                 TrySemaphore& maintenance)
    : data_root_(std::move(data_root)),
      desktop_(desktop),
      maintenance_(maintenance),
      preferences_(std::move(initial)) {}

Preferences PreferencesArea::current() const {
  std::lock_guard lock(preferences_mutex_);
  return preferences_;
}

std::optional<OverlayTheme> PreferencesArea::theme() const {
  std::lock_guard lock(theme_mutex_);
  return theme_;
}

void PreferencesArea::subscribe(ShortcutSubscriber subscriber) {
  std::lock_guard lock(links_mutex_);
  subscriber_ = std::move(subscriber);
}

void PreferencesArea::set_neighbours(PreferencesNeighbours neighbours) {
  std::lock_guard lock(links_mutex_);
  neighbours_ = std::move(neighbours);
}

void PreferencesArea::set_mode_neighbours(decltype(PreferencesNeighbours::mode_shortcut_conflict) conflict,
                                          decltype(PreferencesNeighbours::mode_owns_chord) owns_chord) {
  std::lock_guard lock(links_mutex_);
  neighbours_.mode_shortcut_conflict = std::move(conflict);
  neighbours_.mode_owns_chord = std::move(owns_chord);
}

std::expected<void, std::string> PreferencesArea::save(Preferences next) {
  TRY(validate_preferences(next));
  auto permit = maintenance_.try_acquire();
  if (!permit) return refuse(kMaintenanceBusy);
  ShortcutSubscriber subscriber;
  PreferencesNeighbours neighbours;
  {
    std::lock_guard lock(links_mutex_);
    subscriber = subscriber_;
    neighbours = neighbours_;
  }
  if (neighbours.mode_shortcut_conflict) TRY(neighbours.mode_shortcut_conflict(next));

  const Preferences old = current();
  const bool texts_changed = next.recording != old.recording || next.cancel != old.cancel;
  if (texts_changed && neighbours.dictation_active) {
    auto active = neighbours.dictation_active();
    if (!active) return std::unexpected(active.error());
    if (*active) return refuse(kFinishRecordingFirst);
  }

  // A page that sends no position never clears the remembered one.
  if (!next.position) {
    next.position = old.position;
    if (!next.position)
      if (auto panel = desktop_.windows().window(kOverlayLabel))
        if (auto at = panel->outer_position()) next.position = PanelPosition{at->x, at->y};
  }

  // A stored text the registration cannot read was never registered: nothing of it to keep.
  const Chords old_chords = key_shortcuts(old).value_or(Chords{});
  const Chords new_chords = TRY(key_shortcuts(next));
  if (neighbours.mode_owns_chord)
    for (const auto& chord : new_chords)
      if (neighbours.mode_owns_chord(chord)) return refuse(kShortcutOfMode);

  Chords registered;
  auto unregister_new = [&] {
    if (subscriber.unregister_chord)
      for (const auto& chord : registered) subscriber.unregister_chord(chord);
  };
  for (const auto& chord : new_chords) {
    if (contains(old_chords, chord) || contains(registered, chord)) continue;
    if (subscriber.register_chord && !subscriber.register_chord(chord, next)) {
      unregister_new();
      return refuse(kShortcutInUse);
    }
    registered.push_back(chord);
  }
  if (auto saved = save_preferences(data_root_, next); !saved) {
    unregister_new();
    return saved;
  }
  if (subscriber.unregister_chord)
    for (const auto& chord : old_chords)
      if (!contains(new_chords, chord)) subscriber.unregister_chord(chord);
  if (texts_changed && subscriber.observe) subscriber.observe(next);
  apply(next);
  return {};
}

std::expected<void, std::string> PreferencesArea::set_theme(OverlayTheme theme) {
  TRY(validate_theme(theme));
  if (theme.window) {
    std::function<void(const std::string&)> background;
    {
      std::lock_guard lock(links_mutex_);
      background = neighbours_.window_background;
    }
    if (background) background(*theme.window);
  }
  if (auto panel = desktop_.windows().window(kOverlayLabel)) panel->emit("quorin-theme", to_json_text(theme));
  std::lock_guard lock(theme_mutex_);
  theme_ = std::move(theme);
  return {};
}

std::expected<void, std::string> PreferencesArea::toggle_overlay_visibility() {
  Preferences next = current();
  next.visibility = next.visibility == "off" ? "recording" : "off";
  TRY(validate_preferences(next));
  TRY(save_preferences(data_root_, next));
  apply(next);
  return {};
}

bool PreferencesArea::panel_moved(platform::Point position) {
  std::lock_guard lock(preferences_mutex_);
  if (preferences_.placement != "remembered") return false;
  preferences_.position = PanelPosition{position.x, position.y};
  return true;
}

void PreferencesArea::save_panel_position() { (void)save_preferences(data_root_, current()); }

void PreferencesArea::apply(const Preferences& next) {
  {
    std::lock_guard lock(preferences_mutex_);
    preferences_ = next;
  }
  place_overlay_window(desktop_, next);
  if (auto panel = desktop_.windows().window(kOverlayLabel)) panel->emit("quorin-preferences", to_json_text(next));
}

}  // namespace quorin::desktop
