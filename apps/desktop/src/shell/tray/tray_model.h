#pragma once
// What the tray shows: its status, derived from the recorder and the main page's session, and
// the model of one collection pass that the menu rows are built from.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.h"
#include "shell/recorder/microphones.h"
#include "shell/tray/tray_mark.h"

namespace quorin::desktop {

enum class TrayStatus : std::uint8_t { Starting, Ready, Opening, Capturing, Working, Failed };

TrayMark tray_mark_of(TrayStatus status);

struct MicrophoneChoice {
  std::string label;
  std::optional<std::string> id;  // none: the system default
  bool selected{false};
  bool operator==(const MicrophoneChoice&) const = default;
};

struct TrayMode {
  std::string id, name, shortcut;
  bool active{false}, ready{false};
  bool operator==(const TrayMode&) const = default;
};

struct LastDictation {
  std::string job_id, session_id, raw_text, text;
  std::int64_t at_ms{0};
  bool operator==(const LastDictation&) const = default;
};

// One language preset or speech engine of the tray's submenus.
struct TrayChoice {
  std::string id, label, short_label, detail;
  bool selected{false}, enabled{false};
  bool operator==(const TrayChoice&) const = default;
};

struct KeyProvider {
  std::string provider, label;
  bool has_key{false};
  bool operator==(const KeyProvider&) const = default;
};

struct TrayModel {
  std::optional<std::int64_t> recording_since_ms;
  std::string recording_shortcut, cancel_shortcut;
  std::vector<MicrophoneChoice> microphones;
  std::vector<TrayChoice> language_presets;
  std::string language_note;
  std::vector<TrayChoice> engines;
  std::vector<KeyProvider> key_providers;
  std::vector<TrayMode> modes;
  std::optional<std::string> microphone_error;
  std::optional<LastDictation> last_dictation;
  bool audio_saved{false}, busy{false}, can_discard{false}, session_known{false}, panel_enabled{false};
  bool sounds{false}, duck_audio{false}, launch_at_login{false}, recorder_active{false}, rtl{false};
  TrayStatus status{TrayStatus::Starting};
  bool operator==(const TrayModel&) const = default;
};

// What the status is derived from, each read on its own.
struct TrayStatusInputs {
  bool recording{false};                              // the recorder reports an active recording
  bool start_pending{false};                          // a start was sent that the page has not taken up
  std::optional<json::Value> message;                 // the page's last session message
  std::optional<json::Value> dismissed;               // the session whose panel the user dismissed
  std::function<bool(const std::string&)> delivered;  // the session's text has been pasted
};

struct DerivedStatus {
  TrayStatus status{TrayStatus::Starting};
  bool audio_saved{false};
};

DerivedStatus derive_tray_status(const TrayStatusInputs& in);

// "System default" first, then the devices, then a saved device that is gone, marked unavailable.
std::vector<MicrophoneChoice> build_microphone_choices(const std::vector<MicrophoneDevice>& devices,
                                                       const std::optional<std::string>& saved_id);

}  // namespace quorin::desktop
