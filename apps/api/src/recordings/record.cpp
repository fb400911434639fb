#include "recordings/record.h"

#include <algorithm>

#include <fmt/format.h>

#include "recordings/uuid_codec.h"
#include "speech/provider_id.h"

namespace quorin::api {

namespace {

constexpr std::string_view kCaptureStates[] = {"capturing", "complete", "interrupted"};
constexpr std::string_view kStorages[] = {"browser", "self_hosted_server"};
constexpr std::string_view kAudioStates[] = {"uploading", "saved", "deleted"};

}  // namespace

std::string_view capture_state_name(CaptureState s) { return kCaptureStates[static_cast<int>(s)]; }
std::string_view recording_storage_name(RecordingStorage s) { return kStorages[static_cast<int>(s)]; }

Result<Uuid, std::string> read_uuid(const json::Value& v, std::string_view what) {
  if (v.is_string()) {
    if (auto id = Uuid::parse(v.get_ref<const std::string&>())) return *id;
  }
  return std::unexpected(fmt::format("`{}` must be a UUID string", what));
}

namespace {

template <class E, const auto& names, const char* what>
Result<E, std::string> read_name(const json::Value& v, std::string_view) {
  return read_enum<E>(v, names, what);
}
template <class E, const auto& names>
std::string_view name_of(E e) {
  return names[static_cast<int>(e)];
}

constexpr char kCaptureWhat[] = "capture state";
constexpr char kStorageWhat[] = "recording storage";

using LanguageCodec = json::ValueCodec<InputLanguage, read_input_language, input_language_name>;
using CaptureCodec = json::ValueCodec<CaptureState, read_name<CaptureState, kCaptureStates, kCaptureWhat>,
                                      name_of<CaptureState, kCaptureStates>>;
using StorageCodec = json::ValueCodec<RecordingStorage, read_name<RecordingStorage, kStorages, kStorageWhat>,
                                      name_of<RecordingStorage, kStorages>>;

using M = RecordingMetadata;
constexpr auto kMetadataForm =
    json::form<M>("RecordingMetadata", {.allow_array = true, .min_positional = 7}, json::field<&M::id, UuidCodec>("id"),
                  json::field<&M::created_at_ms>("created_at_ms"), json::field<&M::mime_type>("mime_type"),
                  json::field<&M::byte_length>("byte_length"), json::field<&M::duration_ms>("duration_ms"),
                  json::field<&M::input_language, LanguageCodec>("input_language"),
                  json::field<&M::capture_state, CaptureCodec>("capture_state"));

constexpr auto kRecordingForm = json::form<Recording>(
    "Recording", {.allow_array = true, .min_positional = 3}, json::field<&Recording::metadata>("metadata"),
    json::field<&Recording::storage, StorageCodec>("storage"), json::field<&Recording::audio>("audio"));

}  // namespace

void RecordingMetadata::write(json::Writer& w) const { kMetadataForm.write(w, *this); }

Result<RecordingMetadata, std::string> RecordingMetadata::from_json(const json::Value& v) {
  return kMetadataForm.read(v);
}

void AudioState::write(json::Writer& w) const {
  w.begin_object().member("state", kAudioStates[static_cast<int>(kind)]);
  if (kind == Kind::uploading) w.member("received_bytes", received_bytes);
  w.end_object();
}

Result<AudioState, std::string> AudioState::from_json(const json::Value& v) {
  // Internally tagged: "state" names the variant and may stand anywhere in the object.
  const json::Value* tag = nullptr;
  if (v.is_object()) {
    auto it = v.find("state");
    if (it == v.end()) return std::unexpected(std::string("missing field `state` in AudioState"));
    tag = &*it;
  } else if (v.is_array() && !v.empty()) {
    tag = &v[0];
  } else {
    return std::unexpected(std::string("expected AudioState as a JSON object"));
  }
  if (!tag->is_string()) return std::unexpected(std::string("`state` of AudioState must be a string"));
  auto kind = read_enum<Kind>(*tag, kAudioStates, "audio state");
  if (!kind) return std::unexpected(kind.error());
  AudioState state{*kind, 0};
  if (v.is_array()) {
    std::size_t want = *kind == Kind::uploading ? 2 : 1;
    if (v.size() != want) return std::unexpected(fmt::format("invalid length {} for AudioState", v.size()));
    if (want == 2) {
      auto n = json::as_u64(v[1]);
      if (!n) return std::unexpected(std::string("`received_bytes` must be a non-negative integer"));
      state.received_bytes = *n;
    }
    return state;
  }
  std::size_t expected_keys = 1;
  if (*kind == Kind::uploading) {
    auto it = v.find("received_bytes");
    if (it == v.end()) return std::unexpected(std::string("missing field `received_bytes` in AudioState"));
    auto n = json::as_u64(*it);
    if (!n) return std::unexpected(std::string("`received_bytes` must be a non-negative integer"));
    state.received_bytes = *n;
    expected_keys = 2;
  }
  if (v.size() != expected_keys) return std::unexpected(std::string("unknown field in AudioState"));
  return state;
}

void Recording::write(json::Writer& w) const { kRecordingForm.write(w, *this); }

Result<Recording, std::string> Recording::from_json(const json::Value& v) { return kRecordingForm.read(v); }

std::string to_json_text(const Recording& recording) {
  json::Writer w;
  recording.write(w);
  return w.take();
}

std::vector<AudioExtent> audio_extents(std::uint64_t byte_length) {
  std::vector<AudioExtent> out;
  out.reserve(static_cast<std::size_t>(byte_length / kExtentBytes + 1));
  for (std::uint64_t i = 0, offset = 0; offset < byte_length; ++i, offset += kExtentBytes)
    out.push_back({i, offset, std::min(kExtentBytes, byte_length - offset)});
  return out;
}

std::string extents_json(std::uint64_t byte_length) {
  json::Writer w;
  w.begin_array();
  for (const auto& e : audio_extents(byte_length))
    w.begin_object()
        .member("sequence", e.sequence)
        .member("byte_offset", e.byte_offset)
        .member("byte_length", e.byte_length)
        .end_object();
  w.end_array();
  return w.take();
}

std::filesystem::path stored_recording_dir(const std::filesystem::path& root, const Uuid& id) {
  return root / id.str();
}

std::filesystem::path working_file_path(const std::filesystem::path& folder, std::string_view purpose) {
  return folder / fmt::format(".{}-{}.pcm", purpose, Uuid::generate_v4().str());
}

bool is_working_file_name(std::string_view name) {
  constexpr std::size_t kTail = 1 + 36 + 4;  // "-<uuid>.pcm"
  if (name.size() < 2 + kTail || name[0] != '.' || !name.ends_with(".pcm")) return false;
  auto purpose = name.substr(1, name.size() - 1 - kTail);
  return name[name.size() - kTail] == '-' &&
         std::all_of(purpose.begin(), purpose.end(), [](char c) { return c >= 'a' && c <= 'z'; }) &&
         is_canonical_uuid(name.substr(name.size() - kTail + 1, 36));
}

std::filesystem::path uploading_dir(const std::filesystem::path& root, const Uuid& id) {
  return root / (id.str() + std::string(kStagingSuffix));
}

}  // namespace quorin::api
