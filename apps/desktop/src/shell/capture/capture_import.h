#pragma once
// A finished (or, for previews, running) capture in the form the service's recording store
// takes, and the import of a stopped capture into that store.
#include <expected>
#include <string>

#include "lib/uuid.h"
#include "shell/core/ports/latency_marks.h"
#include "shell/core/ports/recordings_port.h"
#include "shell/recorder/recorder.h"

namespace quorin::desktop {

inline constexpr const char* kSavedAudioUnavailable = "Saved audio unavailable.";
inline constexpr const char* kStopBeforeTranscription = "Stop recording before transcription.";
inline constexpr const char* kInvalidRecordingMetadata = "Invalid recording metadata.";
inline constexpr const char* kCaptureNotFound = "Recording not found.";
// Said instead of letting the service refuse a capture it could never transcribe.
inline constexpr const char* kCaptureTooLong =
    "This recording is longer than the service can transcribe in one piece. It stays among the saved recordings.";

using NativeRecordingImport = api::RecordingAudioSource;

std::expected<api::RecordingMetadata, std::string> recording_metadata(const storage::Recording& recording);

// `preview` reads the running capture through the recorder; otherwise the capture must be stopped.
std::expected<NativeRecordingImport, std::string> prepare_native_recording(const RecorderHandle& recorder,
                                                                           const Uuid& id, bool preview);

// Hands a stopped capture to the service's store; nothing when it is already there.
std::expected<void, std::string> import_capture(const RecorderHandle& recorder, const RecordingsPort& service,
                                                const LatencyMarks& latency, const Uuid& id);

}  // namespace quorin::desktop
