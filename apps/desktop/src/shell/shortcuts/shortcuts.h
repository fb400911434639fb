#pragma once
// Recording shortcuts. A key shortcut (modifiers and a key) is registered with the desktop's
// global shortcuts; a modifier-only one (Win with other modifiers) is recognised from the keyboard
// observer's key events by a chord tracker. Both end in `handle_recording_shortcut`, which maps
// presses and releases, as the dictation commands are mapped, onto the session's starting and
// stopping of a dictation (shell/session/dictation.h): toggle, or hold to talk.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "bridge/command_table.h"
#include "quorin/platform/desktop.h"
#include "quorin/platform/dictation_command.h"
#include "quorin/platform/keyboard_observer.h"
#include "quorin/platform/shortcut_registrar.h"
#include "shell/preferences/notice_memory.h"
#include "shell/session/session_commands.h"

namespace quorin::desktop {

struct Preferences;

// The recording shortcut (pressed to start and stop, or held) and the one that cancels.
enum class ShortcutKind : std::uint8_t { recording, cancel };

enum class ChordChange : std::uint8_t { pressed, released, unchanged };

// One modifier-only chord followed through the key events.
struct ChordTracker {
  std::optional<std::vector<std::uint32_t>> latched;  // the chord's keys while it is active
  std::set<std::uint32_t> held;                       // keys seen down and not yet up, per side
};

// One key event: a chord is recognised when exactly its keys are held (either side), and let go
// when none of them is held any more. A repeated key-down changes nothing.
ChordChange update_chord_tracker(ChordTracker& tracker, std::uint32_t virtual_key, bool down,
                                 const std::vector<std::uint32_t>& chord);

struct ShortcutEvent {
  bool mask{false};  // type the masking key
  ChordChange recording{ChordChange::unchanged};
  ChordChange cancel{ChordChange::unchanged};
  // During shortcut capture: a function key pressed with Ctrl+Alt, which the X server keeps for
  // switching consoles, so the page never sees it; 0 for none.
  std::uint32_t console_key{0};
};

// F1..F12 pressed while Ctrl and Alt, and not Shift, are held (either side).
bool is_console_switch(const std::set<std::uint32_t>& held, std::uint32_t virtual_key);

// The chord trackers behind one lock, fed by the observer's thread, and the thread that acts on
// their changes in order (the observer's thread never waits for a handler). Every five seconds
// in which the keyboard is idle, keys whose release was never seen are forgotten.
class ChordObserver {
 public:
  ChordObserver(std::function<void(ShortcutEvent)> handle, std::function<bool()> keyboard_idle,
                const std::atomic<bool>& capture_mask, std::chrono::milliseconds idle_period = std::chrono::seconds(5));
  ~ChordObserver();
  // No event is acted on, and the mask is not read, after this returns (the desktop's observer
  // may outlive the shell).
  void stop();
  void set_chords(std::vector<std::uint32_t> recording, std::vector<std::uint32_t> cancel);
  void on_key(platform::KeyEvent key);

 private:
  void post(ShortcutEvent event);
  void run(std::stop_token stop);
  void idle_tick();

  const std::function<void(ShortcutEvent)> handle_;
  const std::function<bool()> keyboard_idle_;
  const std::atomic<bool>& capture_mask_;
  const std::chrono::milliseconds idle_period_;
  std::mutex trackers_mutex_;
  bool stopped_{false};
  std::vector<std::uint32_t> recording_keys_, cancel_keys_;
  ChordTracker recording_, cancel_;
  std::mutex queue_mutex_;
  std::condition_variable_any queued_;
  std::deque<ShortcutEvent> queue_;
  std::jthread thread_;
};

// The command line users bind the dictation commands with: the program they run and, for a copy
// started on another data root, that root, which the commands need to reach it.
struct DictationProgram {
  std::filesystem::path program;
  std::optional<std::filesystem::path> user_root;
};

struct RecordingShortcutState {
  // The settings page is capturing a new shortcut: chords are ignored meanwhile, and the keyboard
  // observer types the masking key on every key press.
  std::atomic<bool> capture_active{false};
  // From a press of the recording chord until its release; makes repeated presses harmless.
  std::atomic<bool> chord_held{false};
  std::mutex observer_mutex;
  std::shared_ptr<ChordObserver> observer;  // once started, for the rest of the run
  // A writing mode's shortcut: handles it and answers true (the modes area sets it).
  std::function<bool(platform::KeyChord, bool pressed)> mode_shortcut;
  // The keyboard observer started and follows the keys.
  std::atomic<bool> observing{false};
  // The program users run, for the commands they bind where the desktop keeps its own shortcuts.
  DictationProgram program;
  // The tray icon is up, so the window can close to it (set at start).
  std::atomic<bool> tray_shown{true};
  // The user closed the window's start-up notice on the desktop's shortcuts: not again this run.
  std::atomic<bool> notice_dismissed{false};
  // What the notice remembers across starts (start_notice_memory): closed for good, and whether
  // a dictation command arrived in the last run, which keeps the commands' notice away this run.
  std::mutex notice_mutex;
  std::optional<std::filesystem::path> notice_root;  // where it is kept, once read
  NoticeMemory notice_memory;                        // as kept now
  std::atomic<bool> command_arrived{false};          // in this run
  std::atomic<bool> command_arrived_before{false};   // in the last run
  // Which desktop this is, for the binding lines the pages give: "sway" (and the wlroots desktops
  // configured as sway is), "gnome", "kde", or "" for another.
  std::string desktop_family;

  void stop();
};

// What the shortcuts' work reaches, bound by the composition root (startup/shell.h): the area's
// own state and the session that starts and stops the dictations (with its desktop and
// preferences).
struct ShortcutsContext {
  RecordingShortcutState& shortcuts;
  SessionContext& session;
};

inline constexpr std::string_view kShortcutsTitle = "Recording shortcuts";
inline constexpr std::string_view kNoticeNotKept =
    "The notice could not be closed for good; it may show again at the next start.";
inline constexpr std::string_view kShortcutTaken =
    "A recording shortcut is already in use. Change it in Settings; Record and Stop remain available.";

// Starts following modifier-only chords; fails when already started or the desktop cannot watch keys.
std::expected<void, std::string> start_keyboard_observer(ShortcutsContext& area);
// The chords the observer follows, from the recording and cancel texts of `preferences`.
void set_observed_shortcuts(ShortcutsContext& area, const Preferences& preferences);
// Registers the key shortcuts of the current preferences and subscribes to their changes. A text
// that does not parse fails; a shortcut held by another program is told to the user once, and
// the answer is false.
std::expected<bool, std::string> register_recording_shortcuts(ShortcutsContext& area);

void handle_recording_shortcut(ShortcutsContext& area, ShortcutKind kind, bool pressed);
// A command from outside means what it says whatever the shortcut's setting: start begins a
// dictation as a hold's press does, stop ends the one under way (a hold's release for a dictation
// the start began), toggle is a press in toggle mode, cancel the cancel shortcut's press; each does
// nothing when there is nothing to do. `made`: when the command was made, where it says so. Busy
// when it was not taken (a start the page cannot take yet, a shortcut being set).
platform::DictationOutcome handle_dictation_command(ShortcutsContext& area, platform::DictationCommand command,
                                                    std::optional<SteadyTime> made = std::nullopt);
void handle_global_shortcut(ShortcutsContext& area, platform::KeyChord shortcut, platform::ShortcutState state);

// Its one command reaches only the area's own state.
std::span<const AreaCommand<RecordingShortcutState>> shortcut_commands();

// Reads the notice's memory kept on `data_root` at start: a command that arrived in the last run
// keeps the commands' notice away at this start, and this run starts without one.
void start_notice_memory(RecordingShortcutState& shortcuts, const std::filesystem::path& data_root);

// The desktop family from XDG_CURRENT_DESKTOP and whether SWAYSOCK is set (see desktop_family).
std::string desktop_family_of(std::string_view current_desktop, bool sway_socket);

// The command line that sends `command` to the running copy, its paths quoted for a shell
// (desktops run their bindings' commands through one, or split them as one does).
std::string dictation_command_line(const DictationProgram& program, platform::DictationCommand command);
// Whether the desktop registers the program's own key shortcuts; where it does not, the user binds
// the dictation commands in the desktop's settings instead.
bool registers_own_shortcuts(platform::Desktop& desktop);
// What this desktop offers for dictation, for the settings page: the mechanism serving each
// capability (empty: none), whether key shortcuts, the keyboard observer and the tray work, the
// commands to bind, and the start-up notice the window still owes the user ("" when none is due,
// "commands" where the commands must be bound, "keys" where shortcuts of modifier keys only fail,
// "tray" where only the tray is missing).
json::Value shortcut_desktop(ShortcutsContext& area);
// The start-up log's line naming the mechanism of each capability.
std::string mechanisms_line(const platform::DesktopMechanisms& mechanisms);

std::span<const AreaCommand<ShortcutsContext>> shortcut_desktop_commands();

}  // namespace quorin::desktop
