#pragma once
// The recording record ("recording.json"), its value types, the extent list and the folder
// names of one recording. Written compact in field order; read strictly (exact key sets, no
// defaults), also from the positional array form that nothing of ours writes.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "lib/result.h"
#include "lib/uuid.h"
#include "speech/language.h"

namespace quorin::api {

enum class CaptureState : std::uint8_t { capturing, complete, interrupted };
enum class RecordingStorage : std::uint8_t { browser, self_hosted_server };

std::string_view capture_state_name(CaptureState s);
std::string_view recording_storage_name(RecordingStorage s);

struct RecordingMetadata {
  Uuid id;
  std::uint64_t created_at_ms{0};
  std::string mime_type;
  std::uint64_t byte_length{0};
  std::uint64_t duration_ms{0};
  InputLanguage input_language{InputLanguage::en};
  CaptureState capture_state{CaptureState::complete};

  bool operator==(const RecordingMetadata&) const = default;
  void write(json::Writer& w) const;
  static Result<RecordingMetadata, std::string> from_json(const json::Value& v);
};

struct AudioState {
  enum class Kind : std::uint8_t { uploading, saved, deleted };
  Kind kind{Kind::saved};
  std::uint64_t received_bytes{0};  // only for uploading

  static AudioState uploading(std::uint64_t received) { return {Kind::uploading, received}; }
  static AudioState saved() { return {Kind::saved, 0}; }
  static AudioState deleted() { return {Kind::deleted, 0}; }
  bool operator==(const AudioState&) const = default;
  void write(json::Writer& w) const;
  static Result<AudioState, std::string> from_json(const json::Value& v);
};

struct Recording {
  RecordingMetadata metadata;
  RecordingStorage storage{RecordingStorage::self_hosted_server};
  AudioState audio;

  bool operator==(const Recording&) const = default;
  void write(json::Writer& w) const;
  static Result<Recording, std::string> from_json(const json::Value& v);
};

std::string to_json_text(const Recording& recording);

struct AudioExtent {
  std::uint64_t sequence{0};
  std::uint64_t byte_offset{0};
  std::uint64_t byte_length{0};
  bool operator==(const AudioExtent&) const = default;
};

inline constexpr std::uint64_t kExtentBytes = 65536;

// Consecutive pieces of 64 KiB covering `byte_length` bytes; the last may be shorter.
std::vector<AudioExtent> audio_extents(std::uint64_t byte_length);
std::string extents_json(std::uint64_t byte_length);

// A UUID from a JSON string in any standard text form.
Result<Uuid, std::string> read_uuid(const json::Value& v, std::string_view what);

// The recording's own folder, and its staging folder while it is received or imported.
std::filesystem::path stored_recording_dir(const std::filesystem::path& recordings_root, const Uuid& id);
std::filesystem::path uploading_dir(const std::filesystem::path& recordings_root, const Uuid& id);

inline constexpr std::string_view kRecordingFile = "recording.json";
inline constexpr std::string_view kAudioFile = "audio";
inline constexpr std::string_view kExtentsFile = "extents.json";
inline constexpr std::string_view kUploadJournalFile = "upload.json";
inline constexpr std::string_view kPreparedPcmFile = "prepared.pcm";
inline constexpr std::string_view kPreparedJsonFile = "prepared.json";
inline constexpr std::string_view kCloudCheckpointFile = "audio.gemini-upload.json";
inline constexpr std::string_view kStagingSuffix = ".uploading";

// A working file that a task keeps in a recording's folder while it runs (a provider's converted
// copy of the audio): ".<purpose>-<uuid>.pcm". The store knows the form, so a stop cannot leave
// one behind for good: its opening and the deletion of the audio remove them.
std::filesystem::path working_file_path(const std::filesystem::path& folder, std::string_view purpose);
bool is_working_file_name(std::string_view name);

}  // namespace quorin::api
