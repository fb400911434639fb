#pragma once
// The start of one dictation's recording: the writing mode it will be processed with is frozen
// in a snapshot (its context captured in the background when the mode wants it), then the
// recorder starts. Runs on the shared pool; the recorder's reply is waited for there.
#include <expected>
#include <string>

#include "lib/json.h"
#include "lib/uuid.h"

namespace quorin::desktop {

struct CaptureContext;

inline constexpr const char* kStartDuringMaintenance =
    "History maintenance is in progress. Try recording again shortly.";
inline constexpr const char* kCleanupPending =
    "History cleanup is finishing. Try recording again after the app reloads.";
inline constexpr const char* kCaptureDisabled = "Capture is disabled during a probe or shutdown.";
inline constexpr const char* kDefaultModeUnavailable = "Default mode unavailable.";

std::expected<json::Value, std::string> start_capture(CaptureContext& area, const Uuid& id,
                                                      const std::string& language);

}  // namespace quorin::desktop
