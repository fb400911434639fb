#pragma once
// The shell's durable store of captured dictations. Each capture folder holds audio.wav (an
// 80-byte header that turns RF64 past 4 GiB, then 16-bit PCM as the device delivers it),
// prepared.pcm (a 16 kHz mono copy made while the user speaks) and two documents saying how
// much of each file the last commit vouches for. A kill or power loss at any moment leaves a
// capture the next load repairs to whole frames, losing at most what came after the last commit.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/clock.h"
#include "lib/http.h"
#include "lib/uuid.h"
#include "quorin/audio/resampler.h"
#include "quorin/audio/wav.h"
#include "storage/file_io.h"
#include "storage/recording.h"
#include "storage/storage_error.h"

namespace quorin::desktop::storage {

inline constexpr std::string_view kInvalidRecordingConfiguration = "Invalid recording configuration.";
inline constexpr std::string_view kRecordingNotFound = "Recording not found.";
inline constexpr std::string_view kNoPreviewAudio = "No committed preview audio, or preview exceeds 64 MiB.";
inline constexpr std::string_view kMissingSampleRate = "Missing sample rate.";
inline constexpr std::string_view kMissingChannels = "Missing channels.";
inline constexpr std::string_view kIncompletePcmFrame = "Incomplete PCM frame.";

inline constexpr std::uint64_t kHeaderBytes = audio::kCaptureHeaderSize;
inline constexpr std::uint64_t kMaxPreviewBytes = 64ull << 20;

inline constexpr std::string_view kAudioFile = "audio.wav";
inline constexpr std::string_view kPreparedFile = "prepared.pcm";
inline constexpr std::string_view kStampFile = "prepared.json";
inline constexpr std::string_view kRecordFile = "recording.json";

struct CaptureStore {
  std::filesystem::path root;
};

// Points of a commit at which a fault test may stop the process.
enum class CommitStep { audio_sized, header_written, audio_flushed, record_written, prepared_flushed, stamp_written };

// The 16 kHz copy while it is healthy; once dropped it stays gone for the capture.
struct PreparedCopy {
  audio::Resampler resampler;
  UniqueFd pcm;
  std::uint64_t pcm_bytes{0};
  std::vector<std::int16_t> converted;  // reused output buffer
};

// The open state of the capture being recorded, owned by the recorder thread alone.
struct CaptureFiles {
  std::filesystem::path folder;
  Recording recording;  // as last built; each commit writes it
  UniqueFd audio;
  std::uint64_t samples_written{0};  // all channels counted
  std::optional<PreparedCopy> prepared;
  std::function<void(CommitStep)> on_commit_step;  // fault tests only
};

// The active capture's state as appended so far, not as last committed.
struct PreparedSnapshot {
  Recording recording;
  std::filesystem::path pcm_path;
  std::uint64_t pcm_bytes{0};
};

struct CommittedPrepared {
  std::filesystem::path pcm_path;
  std::uint64_t pcm_bytes{0};
};

// Loads one capture through the recorder thread, which repairs it unless it is the running one.
using RecorderLoad = std::function<StoreResult<std::optional<Recording>>(const Uuid& id)>;

StoreResult<CaptureStore> open_recording_store(const std::filesystem::path& root);
std::filesystem::path recording_dir(const CaptureStore& store, const Uuid& id);

// Writing, in this order on the recorder thread: create once, then appends and commits in any
// interleaving, then finish once.
StoreResult<CaptureFiles> create_recording(const CaptureStore& store, const Uuid& id, std::string_view input_language,
                                           std::uint32_t sample_rate, std::uint16_t channels,
                                           const Clock& clock = Clock::system());
StoreResult<void> append_capture_audio(CaptureFiles& files, std::span<const std::int16_t> samples);
StoreResult<void> write_recording_metadata(CaptureFiles& files);
StoreResult<void> finish_prepared_audio(CaptureFiles& files, bool interrupted);
std::optional<PreparedSnapshot> read_prepared_pcm(const CaptureFiles& files);

// `active` tells that the caller knows this is the capture being recorded, which is never
// repaired; any other capture still marked capturing was cut off and is repaired here. A record
// that fails its reading is a storage failure; it is renamed aside ("recording.json.damaged-<ms>")
// and logged, so a listing skips it once.
StoreResult<std::optional<Recording>> load_recording(const CaptureStore& store, const Uuid& id, bool active);
StoreResult<std::vector<Recording>> list_recordings(const CaptureStore& store, const RecorderLoad& recorder);
StoreResult<std::vector<Uuid>> list_recording_ids(const CaptureStore& store);
// A capture whose record cannot be read is set aside whole as "<id>.damaged-<unix ms>"; deleting
// every dictation removes those folders too.
inline constexpr std::string_view kSetAsideMark = ".damaged-";
StoreResult<void> remove_set_aside_captures(const CaptureStore& store);

// audio.wav streamed as it stands at opening: exactly that many bytes, or a failure.
class CaptureAudioStream final : public api::ResponseStream {
 public:
  CaptureAudioStream(UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
  std::uint64_t size() const { return size_; }
  Result<std::size_t, std::string> read(std::span<char> buffer) override;

 private:
  UniqueFd fd_;
  std::uint64_t size_;
  std::uint64_t offset_{0};
};

StoreResult<CaptureAudioStream> read_recording_audio(const CaptureStore& store, const Uuid& id);
// The committed audio of a capture as a complete WAV file in memory, at most 64 MiB.
StoreResult<std::string> read_preview_audio(const CaptureStore& store, const Uuid& id);
std::optional<CommittedPrepared> read_prepared_for_preview(const CaptureStore& store, const Uuid& id,
                                                           const Recording& recording);
StoreResult<void> delete_recording_files(const CaptureStore& store, const Uuid& id);

// Whether a stamp vouches for a prepared copy of `pcm_file_size` bytes under this record.
bool prepared_is_committed(const PreparedStamp& stamp, const Recording& recording, std::uint64_t pcm_file_size);

}  // namespace quorin::desktop::storage
