#include "shell/capture/capture_import.h"

namespace quorin::desktop {

std::expected<api::RecordingMetadata, std::string> recording_metadata(const storage::Recording& recording) {
  json::Value value = recording.to_json();
  for (auto key : {"chunk_count", "sample_rate", "channels"}) value.erase(key);
  auto metadata = api::RecordingMetadata::from_json(value);
  if (!metadata) return std::unexpected(kInvalidRecordingMetadata);
  return *metadata;
}

std::expected<NativeRecordingImport, std::string> prepare_native_recording(const RecorderHandle& recorder,
                                                                           const Uuid& id, bool preview) {
  storage::Recording record;
  std::optional<api::PreparedAudioSource> prepared;
  if (preview) {
    auto snapshot = TRY(recorder.prepared_preview(id));
    record = std::move(snapshot.recording);
    prepared = api::PreparedAudioSource{snapshot.pcm_path, snapshot.pcm_bytes};
  } else {
    auto loaded = TRY(recorder.load_recording(id));
    if (!loaded) return std::unexpected(kCaptureNotFound);
    record = std::move(*loaded);
    if (record.capture_state == storage::kCapturing) return std::unexpected(kStopBeforeTranscription);
    if (auto committed = storage::read_prepared_for_preview(recorder.store(), id, record))
      prepared = api::PreparedAudioSource{committed->pcm_path, committed->pcm_bytes};
  }
  auto metadata = TRY(recording_metadata(record));
  return NativeRecordingImport{std::move(metadata), storage::recording_dir(recorder.store(), id) / storage::kAudioFile,
                               std::move(prepared)};
}

std::expected<void, std::string> import_capture(const RecorderHandle& recorder, const RecordingsPort& service,
                                                const LatencyMarks& latency, const Uuid& id) {
  auto loaded = TRY(recorder.load_recording(id));
  if (!loaded) {
    // Imported before, or it reached the service another way.
    if (service.has_prepared_audio(id)) return {};
    return std::unexpected(kSavedAudioUnavailable);
  }
  auto source = TRY(prepare_native_recording(recorder, id, false));
  // A capture past the upload limit could never be transcribed; it stays where it is.
  const auto limit = service.max_upload_bytes();
  if (limit != 0 && source.metadata.byte_length > limit) return std::unexpected(kCaptureTooLong);
  auto imported = service.import_recording(std::move(source));
  if (!imported) return std::unexpected(imported.error().message);
  latency.mark(id, "audio_imported");
  return {};
}

}  // namespace quorin::desktop
