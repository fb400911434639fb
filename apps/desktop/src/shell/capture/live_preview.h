#pragma once
// Provisional transcripts while the user still speaks: a loop per capture that recognises the
// prepared 16 kHz copy whenever it has grown by new audio, and pushes each text to the main
// page as "quorin-preview"; and the one-shot form for a page that asks instead of listening.
#include <expected>
#include <string>

#include "lib/json.h"
#include "lib/uuid.h"
#include "shell/capture/capture_import.h"
#include "shell/core/ports/local_speech_port.h"
#include "shell/recorder/recorder.h"

namespace quorin::desktop {

struct CaptureContext;

inline constexpr const char* kPreviewNeedsLocal = "Preview requires a local model.";
inline constexpr const char* kCaptureNoLongerActive = "Capture is no longer active.";
// Half a second of prepared audio: less is not worth a recognition.
inline constexpr std::uint64_t kMinPreviewPcmBytes = 16000;

// `capture_preview_start`: starts the loop of the active capture; null when one runs already.
std::expected<json::Value, std::string> start_live_preview(CaptureContext& area, const Uuid& id,
                                                           api::TranscriptionOptions options);
// Started by `capture_stop` for a capture that had a live preview: the final recognition runs
// now, before the page has imported the capture and asked for its transcription.
void transcribe_final_ahead(CaptureContext& area, RecorderHandle recorder, const Uuid& id,
                            api::TranscriptionOptions options);
// `capture_preview`: one recognition of what the active capture has committed so far.
std::expected<json::Value, std::string> preview_capture_once(CaptureContext& area, const Uuid& id,
                                                             const api::TranscriptionOptions& options);

}  // namespace quorin::desktop
