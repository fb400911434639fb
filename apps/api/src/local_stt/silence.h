#pragma once
// Long quiet stretches cut out of 16 kHz mono 16-bit PCM before recognition, for the local
// engine and the cloud services alike: the frame classifier, the cut rule (runs of 5 s or more
// keep 0.5 s at each end), the trim of a buffer and the streamed trim of a prepared copy, and
// the summary each trim leaves for the job record.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/api_error.h"
#include "lib/store.h"
#include "lib/uuid.h"
#include "local_stt/speech.h"
#include "recordings/audio_source.h"
#include "speech/audio_preparation.h"

namespace quorin::api {

class LatencyRegistry;

// One classification pass, fed the audio's 512-byte frames in order.
class SilenceDetector {
 public:
  explicit SilenceDetector(const VadFactory& vad = default_vad()) : vad_(vad()) {}
  void push_frame(ByteView frame);
  // Closes a run still open at the end; the cuts in increasing order.
  std::vector<PcmWindow> finish();

 private:
  void close_run(std::uint64_t end);
  std::unique_ptr<VoiceActivityDetector> vad_;
  std::optional<std::uint64_t> run_start_;
  std::vector<PcmWindow> cuts_;
  std::uint64_t position_{0};
};

// The trims' summaries waiting for their job.
struct PreparationTable {
  std::mutex m;
  std::uint64_t next{0};
  // Each summary with the order of its storing, so a full table gives up its oldest entry.
  std::map<Uuid, std::pair<std::uint64_t, AudioPreparation>> entries;
};

// Keeps the recording's summary in `table` (none when null) until its job's outcome is saved, and
// sets the silence details of the recording's latency attempt.
void record_audio_preparation(PreparationTable* table, const Uuid& recording_id, std::uint64_t input_bytes,
                              std::uint64_t output_bytes, std::uint64_t preparation_ms, LatencyRegistry& latency);
std::optional<AudioPreparation> take_audio_preparation(PreparationTable& table, const Uuid& recording_id);

// The kept bytes of a buffer; never fails. The summary goes into `summaries`.
std::string trim_silence(PreparationTable* summaries, const Uuid& recording_id, ByteView pcm, LatencyRegistry& latency,
                         const VadFactory& vad = default_vad());

// A recording whose prepared copy may be a trimmed working file that the value owns.
struct TrimmedAudio {
  RecordingAudioSource source;
  std::optional<TempFile> temp;
};

ApiError saved_audio_unreadable_error();
// The prepared copy streamed through the classifier; the kept audio in a ".inference-" file
// beside it when anything was cut, else the source unchanged.
ApiResult<TrimmedAudio> trim_prepared_copy(PreparationTable* summaries, const RecordingAudioSource& audio,
                                           LatencyRegistry& latency, const VadFactory& vad = default_vad());

}  // namespace quorin::api
