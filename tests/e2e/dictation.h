#pragma once
// Dictations as a user makes them in the real program, for the whole-program tests and
// benchmarks: the user root prepared before the start (a toggle chord, the clipboard kept, the
// speech engine chosen), the chord tapped with XTest, speech fed to the session's microphone, and
// a GTK entry of another program as the target.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "child.h"
#include "desktop_tools.h"

namespace quorin::e2e {

namespace fs = std::filesystem;
using Done = std::expected<void, std::string>;

// A 1x1 PNG, for the clipboard.
extern const std::string kPng;
// The chord that starts and stops a dictation (a toggle).
inline constexpr const char* kChord = "super+ctrl";

void write_private(const fs::path& path, const std::string& content);
void make_private_dir(const fs::path& path);

// The root's state folder with the preferences: the toggle chord, the user's clipboard kept.
Done prepare_root(const fs::path& root);
// The OpenAI provider selected, with its key sealed as the program stores keys.
Done configure_cloud(const fs::path& root, const std::string& model = "gpt-4o-transcribe");
// The managed engine with this catalog model selected and its weights installed as a verified
// import leaves them: `write` fills the weights file, which is then padded with zero bytes to
// the catalog's size (the catalog's real weights cannot be had here), and the registry names the
// catalog's digest.
Done configure_local(const fs::path& root, const std::string& model, const std::function<bool(const fs::path&)>& write);

// Speech made by espeak-ng.
Done speak(const fs::path& wav, const std::string& text);

// The saved status of the job that transcribed this capture, as its record holds it.
std::expected<nlohmann::json, std::string> job_status(const fs::path& root, const std::string& capture_id);

// The samples a capture saved so far: the bytes of its audio.wav's data chunk.
std::string captured_samples(const fs::path& root, const std::string& id);

// One target of the clipboard, as the desktop tool reads it.
std::string clip_get(const std::string& target);

// A GTK window of another program with two entries; the first has the focus, its cursor at the
// end, the second holds "watching".
class TargetApp {
 public:
  // `accessible`: its text can be read through the accessibility bus, as most applications' can.
  // In a Wayland session it draws natively, unless `backend` names another of GTK's backends.
  // `keys`: it also tells of every key event it gets, with the X server's time.
  TargetApp(const std::string& first, const std::string& title, bool accessible = false,
            const std::string& backend = "", bool keys = false);
  std::uint64_t window() const { return window_; }  // 0 for a native Wayland window
  int pid() const { return pid_; }
  nlohmann::json state();
  // Selects characters START to END of the first entry.
  bool select(int start, int end);
  // Whether the first entry's text changed from `before` within `limit`, as the target tells of
  // it: nothing is asked of the target meanwhile.
  bool changed_from(const std::string& before, std::chrono::milliseconds limit);
  // The next object it writes within `limit`; none when it wrote nothing that long.
  std::optional<nlohmann::json> next_event(std::chrono::milliseconds limit);
  // The X server's time and the monotonic clock's (µs) at the same moment, by a round trip: of
  // `samples` rounds, the one whose readings lie closest together.
  std::optional<std::pair<std::uint32_t, std::int64_t>> server_clock(int samples);

 private:
  quorin::testing::desktop::Child child_;
  std::uint64_t window_{0};
  int pid_{0};
};

}  // namespace quorin::e2e
