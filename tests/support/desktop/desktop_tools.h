#pragma once
// Tools for tests on the real desktop session that scripts/desktop-session starts: the session's
// settings, keys sent with XTest, the active window, and the microphone fed from WAV files.
// The GTK helpers (clipboard owner and reader, text-entry target) are subcommands of the
// desktop-tool program (see README.md); `desktop_tool()` gives its path.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorin::testing::desktop {

// The settings scripts/desktop-session exports; nullopt outside such a session.
struct Session {
  std::string display;
  std::filesystem::path mic_fifo;
  int mic_rate = 0;  // signed 16-bit little-endian mono samples
};
std::optional<Session> session();

#ifdef QUORIN_DESKTOP_TOOL
// The path of the desktop-tool program.
inline std::string desktop_tool() { return QUORIN_DESKTOP_TOOL; }
#endif

struct WindowInfo {
  std::uint64_t id = 0;
  std::optional<int> pid;     // _NET_WM_PID
  std::string title;          // _NET_WM_NAME, else WM_NAME
  std::string wm_class;       // the class part of WM_CLASS
  int width = 0, height = 0;  // the client area
};

// One connection to the X display. Chords name keys joined by '+': modifiers "ctrl", "shift",
// "alt", "super", then any keysym name ("v", "space", "F9", "Return").
class Desktop {
 public:
  static std::expected<Desktop, std::string> open();
  Desktop(Desktop&&) noexcept;
  Desktop& operator=(Desktop&&) noexcept;
  ~Desktop();

  // Presses the chord's keys in order and releases them in reverse.
  std::expected<void, std::string> tap(std::string_view chord);
  // Only the press (or only the release), to hold a chord down.
  std::expected<void, std::string> press(std::string_view chord);
  std::expected<void, std::string> release(std::string_view chord);

  // Moves the pointer to (x, y) on the screen and turns the wheel: notches down when positive, up
  // when negative.
  std::expected<void, std::string> wheel(int x, int y, int notches);

  // Grabs the chord (modifiers, then one key) on the root window, as a program that holds a global
  // shortcut does, until this connection closes.
  std::expected<void, std::string> grab(std::string_view chord);

  // The window the window manager names in _NET_ACTIVE_WINDOW.
  std::optional<WindowInfo> active_window();
  std::optional<WindowInfo> window(std::uint64_t id);
  // Asks the window manager for this client area, as a drag of the window's edge does; the
  // window's size hints may keep it larger.
  std::expected<void, std::string> resize(std::uint64_t id, int width, int height);

 private:
  struct State;
  explicit Desktop(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The WAV file (any rate or format) as the microphone's raw samples, converted by sox.
std::expected<std::string, std::string> microphone_samples(const std::filesystem::path& wav, int rate);

// Writes the WAV file into the microphone fifo in real time (20 ms pieces); returns once written,
// or as soon as `enough` holds while nothing reads the fifo (no capture takes the speech).
std::expected<void, std::string> feed_microphone(const std::filesystem::path& wav, const Session& session,
                                                 const std::function<bool()>& enough = {});

}  // namespace quorin::testing::desktop
