#include "recordings/record.h"

#include <algorithm>

#include <fmt/format.h>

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

void RecordingMetadata::write(json::Writer& w) const {
  w.begin_object()
      .member("id", id.str())
      .member("created_at_ms", created_at_ms)
      .member("mime_type", mime_type)
      .member("byte_length", byte_length)
      .member("duration_ms", duration_ms)
      .member("input_language", input_language_name(input_language))
      .member("capture_state", capture_state_name(capture_state))
      .end_object();
}

Result<RecordingMetadata, std::string> RecordingMetadata::from_json(const json::Value& v) {
  json::ObjectReader r(
      v, "RecordingMetadata",
      {"id", "created_at_ms", "mime_type", "byte_length", "duration_ms", "input_language", "capture_state"}, true, 7);
  RecordingMetadata m;
  const auto& id = r.any("id");
  if (r.ok()) {
    if (auto parsed = read_uuid(id, "id"))
      m.id = *parsed;
    else
      r.fail(parsed.error());
  }
  m.created_at_ms = r.u64("created_at_ms");
  m.mime_type = r.string("mime_type");
  m.byte_length = r.u64("byte_length");
  m.duration_ms = r.u64("duration_ms");
  const auto& language = r.any("input_language");
  if (r.ok()) {
    if (auto l = read_input_language(language))
      m.input_language = *l;
    else
      r.fail(l.error());
  }
  const auto& capture = r.any("capture_state");
  if (r.ok()) {
    if (auto c = read_enum<CaptureState>(capture, kCaptureStates, "capture state"))
      m.capture_state = *c;
    else
      r.fail(c.error());
  }
  TRY(r.finish());
  return m;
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

void Recording::write(json::Writer& w) const {
  w.begin_object().key("metadata");
  metadata.write(w);
  w.member("storage", recording_storage_name(storage)).key("audio");
  audio.write(w);
  w.end_object();
}

Result<Recording, std::string> Recording::from_json(const json::Value& v) {
  json::ObjectReader r(v, "Recording", {"metadata", "storage", "audio"}, true, 3);
  Recording rec;
  const auto& metadata = r.any("metadata");
  if (r.ok()) {
    if (auto m = RecordingMetadata::from_json(metadata))
      rec.metadata = std::move(*m);
    else
      r.fail(m.error());
  }
  const auto& storage = r.any("storage");
  if (r.ok()) {
    if (auto s = read_enum<RecordingStorage>(storage, kStorages, "recording storage"))
      rec.storage = *s;
    else
      r.fail(s.error());
  }
  const auto& audio = r.any("audio");
  if (r.ok()) {
    if (auto a = AudioState::from_json(audio))
      rec.audio = *a;
    else
      r.fail(a.error());
  }
  TRY(r.finish());
  return rec;
}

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
