#pragma once
// The service's recording store: one folder per recording under "recordings", filled in a
// staging folder ("<id>.uploading") and made visible by one rename. Its locks, in the order they
// are taken: maintenance_lock (never waited for), setup_lock (waited for in arrival order), then
// the budget's reservation lock.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "lib/api_error.h"
#include "lib/clock.h"
#include "lib/http.h"
#include "lib/sync.h"
#include "limits/storage_budget.h"
#include "recordings/audio_source.h"
#include "recordings/record.h"

namespace quorin::api {

struct RecordingStore {
  std::filesystem::path recordings_root;
  std::filesystem::path data_folder;  // the device folder of its reservations
  std::shared_ptr<TrySemaphore> device_upload_slots;
  std::shared_ptr<StorageBudget> budget;
  // Held by uploads while they set up, by imports and deletions to their end, and by the chunk,
  // open and finish steps of resumable uploads.
  FifoMutex setup_lock;
  // Read side: one-shot uploads and chunk writes. Write side: imports, deletions, the open and
  // finish of resumable uploads, history deletion. Only ever tried.
  RwLock maintenance_lock;
  std::uint64_t max_upload_bytes{0};
  const Clock* clock{&Clock::system()};
  // Latency marks of imports, keyed by recording id; wired by the job runtime.
  std::function<void(const Uuid&, std::string_view)> latency_mark;
};

// Creates the store's state (no disk access).
std::shared_ptr<RecordingStore> new_recording_store(std::filesystem::path data_folder,
                                                    std::shared_ptr<StorageBudget> budget,
                                                    std::uint64_t device_upload_concurrency,
                                                    std::uint64_t max_upload_bytes,
                                                    const Clock& clock = Clock::system());

// At store opening: creates the recordings root, removes staging folders that hold no
// "upload.json" (a one-shot upload or import stopped with the process) and sweeps the
// temporary files ("<stem>.<uuid>.tmp") that interrupted document writes left in recording
// folders, and the working files that stopped tasks left there. A deletion cut off after its
// record was written is finished, so no audio outlives a record that says "deleted".
ApiResult<void> recover_recording_folders(const std::filesystem::path& recordings_root);
// Removes the working files of a recording's folder.
ApiResult<void> remove_working_files(const std::filesystem::path& folder);
// Removes the audio, its companions and working files of a recording whose record says "deleted".
ApiResult<void> remove_deleted_audio(const std::filesystem::path& folder);

// One recording by id, from its folder, else from its staging folder with the live byte count.
ApiResult<Recording> load_stored_recording(const std::filesystem::path& recordings_root, const Uuid& id);
ApiResult<Recording> load_stored_recording(const RecordingStore& store, const Uuid& id);

// Every saved recording, newest first. A folder whose record is damaged has the record renamed
// aside ("recording.json.damaged-<ms>"), is logged and is left out; it never fails the listing.
ApiResult<std::vector<Recording>> list_stored_recordings(const std::filesystem::path& recordings_root,
                                                         const Clock& clock = Clock::system());

// Imports a finished desktop capture: places its audio (and a usable prepared copy) by hard link
// or copy in a staging folder and moves it into place. The source files are never changed.
ApiResult<Recording> import_native_recording(RecordingStore& store, RecordingAudioSource source);
ApiResult<void> link_or_copy_file(const std::filesystem::path& source, const std::filesystem::path& target);

// Opens a saved recording for transcription; reads no audio.
ApiResult<RecordingAudioSource> load_prepared_audio(const RecordingStore& store, const Uuid& id);

// Removes a recording's audio, companions and working files; the record stays, saying "deleted".
ApiResult<void> delete_recording(RecordingStore& store, const Uuid& id);

// The body of a one-shot upload, read piece by piece.
class AudioSource {
 public:
  struct Failure {
    bool timed_out{false};
    // An error of the producer itself, answered as it stands.
    std::optional<ApiError> error;
  };
  virtual ~AudioSource() = default;
  // Fills `buffer` with 1 or more bytes; 0 means the end of the audio.
  virtual Result<std::size_t, Failure> read(std::span<char> buffer, SteadyTime deadline) = 0;
};

// Stores a recording sent in one request, streaming `body` into its staging folder.
ApiResult<Recording> ingest_recording(RecordingStore& store, RecordingMetadata metadata, AudioSource& body);

ApiError upload_stalled_error();
// The busy refusal: rate_limited, retryable, no delay.
ApiError rate_limited_error(std::string_view message);

// The last steps of every path that creates a recording: "extents.json", then "recording.json"
// (audio saved), then one rename of the staging folder to the recording's folder.
ApiResult<void> commit_staged_recording(const RecordingStore& store, const std::filesystem::path& staging,
                                        const Recording& recording, std::string_view step_prefix);

// Shared refusal sentences.
inline constexpr std::string_view kRecordingNotFoundMessage = "Recording was not found.";
inline constexpr std::string_view kAudioNotSavedMessage =
    "Audio is incomplete or explicitly deleted; upload retained audio before transcription.";

}  // namespace quorin::api
