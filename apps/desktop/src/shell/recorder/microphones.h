#pragma once
// The input devices, the saved choice among them (microphone.json beside the captures) and the
// answer the microphone commands give. A device is known by its name, which is also its id.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.h"
#include "quorin/platform/audio_capture.h"

namespace quorin::desktop {

inline constexpr const char* kCannotListMicrophones = "Cannot list microphones. Check system input permissions.";
inline constexpr const char* kCannotListForResolve = "Cannot list microphones.";
inline constexpr const char* kMicrophoneMissing =
    "The selected microphone is disconnected or renamed. Reconnect it or choose an input in Settings.";
inline constexpr const char* kMicrophoneAmbiguous =
    "Multiple microphones have this name. Give them distinct names in system settings, or select System default.";
inline constexpr const char* kNoDefaultMicrophone =
    "No default microphone is available. Select an input in Settings and check system microphone permissions.";
inline constexpr const char* kCannotReadChoice = "Cannot read the saved microphone preference.";
inline constexpr const char* kInvalidChoice = "Saved microphone preference is invalid. Select an input again.";
inline constexpr const char* kCannotSaveChoice = "Cannot save microphone preference.";

inline constexpr const char* kMicrophoneFile = "microphone.json";

struct MicrophoneDevice {
  std::string id;
  std::string label;
  bool operator==(const MicrophoneDevice&) const = default;
};

struct MicrophoneState {
  std::vector<MicrophoneDevice> devices;
  std::optional<std::string> selected_id;
  std::optional<bool> prefer_built_in;  // never set on this platform
};

struct Selection {
  std::optional<std::string> device_id;  // none: the system default
  bool prefer_built_in{false};
};

std::expected<Selection, std::string> parse_selection(std::string_view text);
std::expected<Selection, std::string> read_microphone_choice(const std::filesystem::path& folder);
// Replaces microphone.json atomically; the old file stays on any failure.
std::expected<void, std::string> write_microphone_choice(const std::filesystem::path& folder, const Selection& choice);

std::expected<MicrophoneState, std::string> enumerate_microphones(platform::AudioCapture* capture,
                                                                  const std::filesystem::path& folder);
std::expected<platform::AudioDevice, std::string> resolve_microphone(platform::AudioCapture* capture,
                                                                     const std::optional<std::string>& name);

json::Value microphone_state_json(const MicrophoneState& state);

}  // namespace quorin::desktop
