#include "shell/shortcuts/shortcuts.h"

#include <algorithm>
#include <cctype>

#include <quorin/platform/threads.h>

#include "bridge/trust.h"
#include "lib/product.h"
#include "shell/preferences/preferences_area.h"
#include "shell/preferences/shortcut_text.h"
#include "shell/session/dictation.h"
#include "shell/session/session_commands.h"

namespace quorin::desktop {

namespace {

constexpr std::uint32_t kMaskingKey = 0xE8;  // unassigned: typing it keeps a lone Win release from opening menus

// The side-neutral code of a sided modifier; others stay.
std::uint32_t neutral(std::uint32_t vk) {
  switch (vk) {
    case 0xA0:
    case 0xA1:
      return 16;
    case 0xA2:
    case 0xA3:
      return 17;
    case 0xA4:
    case 0xA5:
      return 18;
    case 0x5C:
      return 0x5B;
    default:
      return vk;
  }
}

// The chord keys of a modifier-only text; none for a key shortcut or an invalid text.
std::vector<std::uint32_t> chord_keys(const std::string& text) {
  if (!is_modifier_only_shortcut(text)) return {};
  return parse_modifier_only_shortcut(text).value_or(KeyCodes{});
}

Preferences current_preferences(ShortcutsContext& area) {
  return area.session.preferences ? area.session.preferences->current() : Preferences{};
}

// Which of the two shortcuts a key shortcut is.
ShortcutKind kind_of(const Preferences& preferences, const platform::KeyChord& chord) {
  auto cancel = parse_key_shortcut(preferences.cancel);
  return cancel && *cancel == chord ? ShortcutKind::cancel : ShortcutKind::recording;
}

CommandResult shortcut_capture(CommandCall<RecordingShortcutState>& c) {
  bool active = c.args.boolean("active");
  auto& shortcuts = c.area;
  shortcuts.capture_active.store(active);
  // A combination pressed before or during the dialog must not count as still held.
  shortcuts.chord_held.store(false);
  return json::Value();
}

// What each of the two shortcuts does, as a desktop that lists them shows it.
platform::ShortcutAction action_of(const Preferences& preferences, const platform::KeyChord& chord) {
  if (kind_of(preferences, chord) == ShortcutKind::cancel) return {"cancel", "Discard the dictation in progress"};
  return {"recording", "Dictate into the application you are using"};
}

// Where nothing registers shortcuts (the desktop's own bindings of the commands serve), nothing
// can hold one either.
bool register_chord(ShortcutsContext& area, const platform::KeyChord& chord, const Preferences& preferences) {
  auto* registrar = area.session.desktop.shortcuts();
  return !registrar || registrar->add_for(chord, action_of(preferences, chord)).has_value();
}

}  // namespace

bool is_console_switch(const std::set<std::uint32_t>& held, std::uint32_t virtual_key) {
  auto has = [&](std::uint32_t modifier) {
    return std::ranges::any_of(held, [&](std::uint32_t k) { return neutral(k) == modifier; });
  };
  return virtual_key >= platform::kVkF1 && virtual_key < platform::kVkF1 + 12 && has(platform::kVkControl) &&
         has(platform::kVkAlt) && !has(platform::kVkShift);
}

ChordChange update_chord_tracker(ChordTracker& tracker, std::uint32_t virtual_key, bool down,
                                 const std::vector<std::uint32_t>& chord) {
  if (down) {
    if (!tracker.held.insert(virtual_key).second) return ChordChange::unchanged;
  } else {
    tracker.held.erase(virtual_key);
  }
  std::set<std::uint32_t> normalised;
  for (auto vk : tracker.held) normalised.insert(neutral(vk));
  if (!tracker.latched) {
    const bool exact = down && !chord.empty() && normalised.size() == chord.size() &&
                       std::ranges::all_of(chord, [&](std::uint32_t k) { return normalised.contains(k); });
    if (!exact) return ChordChange::unchanged;
    tracker.latched = chord;
    return ChordChange::pressed;
  }
  if (std::ranges::any_of(*tracker.latched, [&](std::uint32_t k) { return normalised.contains(k); }))
    return ChordChange::unchanged;
  tracker.latched.reset();
  return ChordChange::released;
}

ChordObserver::ChordObserver(std::function<void(ShortcutEvent)> handle, std::function<bool()> keyboard_idle,
                             const std::atomic<bool>& capture_mask, std::chrono::milliseconds idle_period)
    : handle_(std::move(handle)),
      keyboard_idle_(std::move(keyboard_idle)),
      capture_mask_(capture_mask),
      idle_period_(idle_period),
      thread_([this](std::stop_token stop) { run(stop); }) {}

ChordObserver::~ChordObserver() { stop(); }

void ChordObserver::stop() {
  {
    // The desktop's observer goes on calling on_key, which reads the mask the shell holds.
    std::lock_guard lock(trackers_mutex_);
    stopped_ = true;
  }
  thread_.request_stop();
  queued_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void ChordObserver::set_chords(std::vector<std::uint32_t> recording, std::vector<std::uint32_t> cancel) {
  // A latched chord stays latched until its own keys are let go.
  std::lock_guard lock(trackers_mutex_);
  recording_keys_ = std::move(recording);
  cancel_keys_ = std::move(cancel);
}

void ChordObserver::on_key(platform::KeyEvent key) {
  std::lock_guard lock(trackers_mutex_);
  if (stopped_) return;
  auto r = update_chord_tracker(recording_, key.virtual_key, key.pressed, recording_keys_);
  auto c = update_chord_tracker(cancel_, key.virtual_key, key.pressed, cancel_keys_);
  const bool changed = r != ChordChange::unchanged || c != ChordChange::unchanged;
  bool mask = r == ChordChange::pressed || c == ChordChange::pressed;
  if (!mask && key.pressed) mask = capture_mask_.load();
  std::uint32_t console = 0;
  if (key.pressed && capture_mask_.load() && is_console_switch(recording_.held, key.virtual_key))
    console = key.virtual_key;
  if (mask || changed || console != 0) post({mask, r, c, console});
}

void ChordObserver::post(ShortcutEvent event) {
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(event);
  }
  queued_.notify_all();
}

void ChordObserver::idle_tick() {
  if (!keyboard_idle_()) return;
  std::lock_guard lock(trackers_mutex_);
  auto release = [](ChordTracker& t) {
    const bool was = t.latched.has_value();
    t = ChordTracker{};
    return was ? ChordChange::released : ChordChange::unchanged;
  };
  auto r = release(recording_), c = release(cancel_);
  if (r != ChordChange::unchanged || c != ChordChange::unchanged) post({false, r, c});
}

void ChordObserver::run(std::stop_token stop) {
  platform::name_current_thread("quorin-chords");  // named as the observer's thread is
  auto next_tick = std::chrono::steady_clock::now() + idle_period_;
  std::unique_lock lock(queue_mutex_);
  while (!stop.stop_requested()) {
    if (queue_.empty()) {
      if (!queued_.wait_until(lock, stop, next_tick, [&] { return !queue_.empty(); }) && !stop.stop_requested()) {
        lock.unlock();
        idle_tick();
        lock.lock();
        next_tick = std::chrono::steady_clock::now() + idle_period_;
      }
      continue;
    }
    auto event = queue_.front();
    queue_.pop_front();
    lock.unlock();
    handle_(event);
    lock.lock();
  }
}

void RecordingShortcutState::stop() {
  std::lock_guard lock(observer_mutex);
  if (observer) observer->stop();
}

std::expected<void, std::string> start_keyboard_observer(ShortcutsContext& area) {
  auto* keys = area.session.desktop.keyboard_observer();
  std::shared_ptr<ChordObserver> observer;
  {
    std::lock_guard lock(area.shortcuts.observer_mutex);
    if (area.shortcuts.observer) return std::unexpected("Keyboard observer already started.");
    observer = std::make_shared<ChordObserver>(
        [&area](ShortcutEvent event) {
          if (event.mask)
            if (auto* input = area.session.desktop.input()) input->tap_key(kMaskingKey);
          if (event.recording != ChordChange::unchanged)
            handle_recording_shortcut(area, ShortcutKind::recording, event.recording == ChordChange::pressed);
          if (event.cancel != ChordChange::unchanged)
            handle_recording_shortcut(area, ShortcutKind::cancel, event.cancel == ChordChange::pressed);
          if (event.console_key != 0)
            emit_to(area.session.desktop, kMainLabel, "quorin-capture-key",
                    json::Value{{"key", "F" + std::to_string(event.console_key - platform::kVkF1 + 1)}}.dump());
        },
        [keys] { return keys && !keys->any_down(); }, area.shortcuts.capture_active);
    area.shortcuts.observer = observer;
  }
  set_observed_shortcuts(area, current_preferences(area));
  if (!keys || !keys->start([observer](platform::KeyEvent key) { observer->on_key(key); }))
    return std::unexpected("Keyboard observer could not start.");
  area.shortcuts.observing.store(true);
  return {};
}

void set_observed_shortcuts(ShortcutsContext& area, const Preferences& preferences) {
  std::shared_ptr<ChordObserver> observer;
  {
    std::lock_guard lock(area.shortcuts.observer_mutex);
    observer = area.shortcuts.observer;
  }
  if (observer) observer->set_chords(chord_keys(preferences.recording), chord_keys(preferences.cancel));
}

std::expected<bool, std::string> register_recording_shortcuts(ShortcutsContext& area) {
  auto* registrar = area.session.desktop.shortcuts();
  const Preferences preferences = current_preferences(area);
  auto recording = parse_shortcut(preferences.recording);
  if (!recording) return std::unexpected(recording.error());
  auto cancel = parse_shortcut(preferences.cancel);
  if (!cancel) return std::unexpected(cancel.error());
  if (registrar)
    registrar->set_handler([&area](platform::KeyChord chord, platform::ShortcutState state) {
      handle_global_shortcut(area, chord, state);
    });
  bool taken = false;
  for (const auto& chord : {*recording, *cancel})
    if (chord && !register_chord(area, *chord, preferences)) taken = true;
  if (taken) area.session.desktop.dialogs().message(std::string(kShortcutsTitle), std::string(kShortcutTaken));
  if (area.session.preferences)
    area.session.preferences->subscribe(ShortcutSubscriber{
        [&area](const platform::KeyChord& chord, const Preferences& next) { return register_chord(area, chord, next); },
        [&area](const platform::KeyChord& chord) {
          if (auto* r = area.session.desktop.shortcuts()) r->remove(chord);
        },
        [&area](const Preferences& next) { set_observed_shortcuts(area, next); }});
  return !taken;
}

namespace {

// A press or release of one of the two shortcuts, with `preferences` in force.
void act_on_shortcut(ShortcutsContext& area, ShortcutKind kind, bool pressed, const Preferences& preferences) {
  auto& shortcuts = area.shortcuts;
  if (shortcuts.capture_active.load()) return;
  if (kind == ShortcutKind::cancel) {
    if (pressed) cancel_pressed(area.session);
    return;
  }
  if (!pressed) {
    shortcuts.chord_held.store(false);
    return recording_released(area.session, preferences.toggle, preferences.recording);
  }
  // A held key repeats its press.
  if (shortcuts.chord_held.exchange(true)) return;
  if (!recording_pressed(area.session, preferences.toggle)) shortcuts.chord_held.store(false);
}

}  // namespace

void handle_global_shortcut(ShortcutsContext& area, platform::KeyChord shortcut, platform::ShortcutState state) {
  const bool pressed = state == platform::ShortcutState::pressed;
  if (area.shortcuts.mode_shortcut && area.shortcuts.mode_shortcut(shortcut, pressed)) return;
  const Preferences preferences = current_preferences(area);
  act_on_shortcut(area, kind_of(preferences, shortcut), pressed, preferences);
}

void handle_recording_shortcut(ShortcutsContext& area, ShortcutKind kind, bool pressed) {
  act_on_shortcut(area, kind, pressed, current_preferences(area));
}

namespace {

// Changes what the notice remembers and keeps it; false when it could not be written.
template <class Change>
bool keep_notice_memory(RecordingShortcutState& shortcuts, Change change) {
  std::lock_guard lock(shortcuts.notice_mutex);
  change(shortcuts.notice_memory);
  return shortcuts.notice_root && save_notice_memory(*shortcuts.notice_root, shortcuts.notice_memory);
}

// A command from the desktop shows that its bindings are in place: the commands' notice goes now,
// and the next start does not give it again.
void note_desktop_command(ShortcutsContext& area) {
  if (area.shortcuts.command_arrived.exchange(true)) return;
  (void)keep_notice_memory(area.shortcuts, [](NoticeMemory& m) { m.command_arrived = true; });
  emit_to(area.session.desktop, kMainLabel, "quorin-desktop", "null");
}

}  // namespace

void start_notice_memory(RecordingShortcutState& shortcuts, const std::filesystem::path& data_root) {
  NoticeMemory kept = load_notice_memory(data_root);
  shortcuts.command_arrived_before = kept.command_arrived;
  {
    std::lock_guard lock(shortcuts.notice_mutex);
    shortcuts.notice_root = data_root;
    shortcuts.notice_memory = kept;
  }
  // This run begins with none; one that arrives says so again.
  if (kept.command_arrived) (void)keep_notice_memory(shortcuts, [](NoticeMemory& m) { m.command_arrived = false; });
}

platform::DictationOutcome handle_dictation_command(ShortcutsContext& area, platform::DictationCommand command,
                                                    std::optional<SteadyTime> made) {
  using platform::DictationCommand;
  using platform::DictationOutcome;
  note_desktop_command(area);
  // The settings page is taking a new shortcut.
  if (area.shortcuts.capture_active.load()) return DictationOutcome::busy;
  const Preferences preferences = current_preferences(area);
  switch (command) {
    case DictationCommand::start:
      // Bound to a key's press and release for a hold, else to a key of its own beside the stop.
      return start_command(area.session, !preferences.toggle, made) ? DictationOutcome::taken : DictationOutcome::busy;
    case DictationCommand::stop:
      stop_command(area.session, preferences.recording, made);
      break;
    case DictationCommand::toggle: {
      // A press-only binding: a press of the shortcut in toggle mode, and its release at once.
      auto& session = area.session.state;
      const bool starts = !dictation_under_way(session, session.message()) && !session.carried.get();
      Preferences toggle = preferences;
      toggle.toggle = true;
      act_on_shortcut(area, ShortcutKind::recording, true, toggle);
      act_on_shortcut(area, ShortcutKind::recording, false, toggle);
      if (starts && !session.pending_start.get()) return DictationOutcome::busy;
      break;
    }
    case DictationCommand::cancel:
      act_on_shortcut(area, ShortcutKind::cancel, true, preferences);
      break;
  }
  return DictationOutcome::taken;
}

std::span<const AreaCommand<RecordingShortcutState>> shortcut_commands() {
  static const std::vector<AreaCommand<RecordingShortcutState>> commands{
      {"shortcut_capture", kMainLabel, Runs::loop, {req("active", ArgType::boolean)}, shortcut_capture, {}},
  };
  return commands;
}

namespace {

// A path as a shell reads it back: as it is when it holds nothing a shell treats specially, else
// in single quotes.
std::string shell_quoted(const std::filesystem::path& value) {
  const std::string path = value.string();
  const bool plain = !path.empty() && std::ranges::all_of(path, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("/._-+").find(c) != std::string_view::npos;
  });
  if (plain) return path;
  std::string quoted = "'";
  for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + '\'';
}

}  // namespace

std::string dictation_command_line(const DictationProgram& program, platform::DictationCommand command) {
  std::string line = shell_quoted(program.program);
  if (program.user_root) line += " --user-root " + shell_quoted(*program.user_root);
  return line + " --dictation " + std::string(platform::dictation_command_name(command));
}

std::string desktop_family_of(std::string_view current_desktop, bool sway_socket) {
  if (sway_socket) return "sway";
  // A list such as "ubuntu:GNOME", compared without case.
  for (std::size_t at = 0; at <= current_desktop.size();) {
    const auto end = std::min(current_desktop.find(':', at), current_desktop.size());
    std::string name(current_desktop.substr(at, end - at));
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name == "sway" || name == "wlroots") return "sway";
    if (name == "gnome") return "gnome";
    if (name == "kde") return "kde";
    at = end + 1;
  }
  return "";
}

bool registers_own_shortcuts(platform::Desktop& desktop) {
  return desktop.shortcuts() && desktop.mechanisms().shortcuts != platform::Mechanism::none;
}

namespace {

// The notice the window owes the user once per run, once the desktop has answered: while it is
// still asking (for a session, or the user to confirm the keys) no key is known to work.
const char* startup_notice(ShortcutsContext& area) {
  auto& desktop = area.session.desktop;
  const auto m = desktop.mechanisms();
  const auto& s = area.shortcuts;
  bool closed = s.notice_dismissed.load();
  {
    std::lock_guard lock(area.shortcuts.notice_mutex);
    closed = closed || s.notice_memory.closed;
  }
  if (closed || m.shortcuts_answer == platform::ShortcutsAnswer::asking) return "";
  // The commands are bound where one has arrived, in this run or the last.
  if (!registers_own_shortcuts(desktop))
    return s.command_arrived.load() || s.command_arrived_before.load() ? "" : "commands";
  if (!area.shortcuts.observing.load()) return "keys";
  return area.shortcuts.tray_shown.load() ? "" : "tray";
}

}  // namespace

json::Value shortcut_desktop(ShortcutsContext& area) {
  auto& desktop = area.session.desktop;
  const auto m = desktop.mechanisms();
  json::Value commands = json::Value::object();
  for (auto name : platform::kDictationCommandNames)
    commands[std::string(name)] =
        dictation_command_line(area.shortcuts.program, *platform::parse_dictation_command(name));
  // The triggers the desktop gave the recording and cancel shortcuts, where it gives them.
  const Preferences preferences = current_preferences(area);
  json::Value assigned = json::Value::object();
  for (const auto& a : desktop.assigned_shortcuts()) {
    if (a.trigger.empty()) continue;
    for (auto [name, text] : {std::pair{"recording", &preferences.recording}, std::pair{"cancel", &preferences.cancel}})
      if (auto chord = parse_key_shortcut(*text); chord && *chord == a.chord) assigned[name] = a.trigger;
  }
  auto named = [](auto value) { return std::string(platform::name(value)); };
  return json::Value{{"session", named(m.session)},
                     {"shortcuts", named(m.shortcuts)},
                     {"shortcuts_answer", named(m.shortcuts_answer)},
                     {"keyboard_observer", named(m.keyboard_observer)},
                     {"paste", named(m.paste)},
                     {"clipboard", named(m.clipboard)},
                     {"focus", named(m.focus)},
                     {"panel", named(m.panel)},
                     {"own_shortcuts", registers_own_shortcuts(desktop)},
                     {"observing_keys", area.shortcuts.observing.load()},
                     {"tray", area.shortcuts.tray_shown.load()},
                     {"notice", startup_notice(area)},
                     {"desktop", area.shortcuts.desktop_family},
                     {"commands", commands},
                     {"assigned", assigned},
                     {"paste_consent", std::string(platform::name(desktop.paste_consent()))}};
}

std::string mechanisms_line(const platform::DesktopMechanisms& m) {
  auto part = [](std::string_view label, auto value) {
    const auto named = platform::name(value);
    return std::string(label) + "=" + std::string(named.empty() ? "none" : named);
  };
  return "desktop " + part("session", m.session) + " " + part("shortcuts", m.shortcuts) + " " +
         part("keyboard_observer", m.keyboard_observer) + " " + part("paste", m.paste) + " " +
         part("clipboard", m.clipboard) + " " + part("focus", m.focus) + " " + part("panel", m.panel);
}

namespace {

CommandResult shortcut_desktop_get(CommandCall<ShortcutsContext>& c) { return shortcut_desktop(c.area); }

// The desktop asks the user again for the keyboard access the paste needs.
CommandResult paste_consent_ask(CommandCall<ShortcutsContext>& c) {
  c.area.session.desktop.ask_paste_consent();
  return shortcut_desktop(c.area);
}

CommandResult shortcut_notice_dismiss(CommandCall<ShortcutsContext>& c) {
  c.area.shortcuts.notice_dismissed = true;
  return shortcut_desktop(c.area);
}

// Closed for good: not at any later start either.
CommandResult shortcut_notice_close_for_good(CommandCall<ShortcutsContext>& c) {
  if (!keep_notice_memory(c.area.shortcuts, [](NoticeMemory& m) { m.closed = true; }))
    return std::unexpected(std::string(kNoticeNotKept));
  return shortcut_desktop(c.area);
}

}  // namespace

std::span<const AreaCommand<ShortcutsContext>> shortcut_desktop_commands() {
  static const std::vector<AreaCommand<ShortcutsContext>> commands{
      {"shortcut_desktop_get", kMainLabel, Runs::loop, {}, shortcut_desktop_get, {}},
      {"paste_consent_ask", kMainLabel, Runs::loop, {}, paste_consent_ask, {}},
      {"shortcut_notice_dismiss", kMainLabel, Runs::loop, {}, shortcut_notice_dismiss, {}},
      {"shortcut_notice_close_for_good", kMainLabel, Runs::loop, {}, shortcut_notice_close_for_good, {}},
  };
  return commands;
}

}  // namespace quorin::desktop
