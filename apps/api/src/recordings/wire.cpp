#include "recordings/wire.h"

namespace quorin::api {

namespace {

constexpr std::uint64_t kTwoTo53 = 9007199254740992ULL;

// Decodes the next UTF-8 code point of a string the JSON reader already validated.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  auto c = static_cast<unsigned char>(s[i]);
  std::size_t extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
  char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
  for (std::size_t k = 1; k <= extra && i + k < s.size(); ++k)
    cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += extra + 1;
  return cp;
}

}  // namespace

void Identity::write(json::Writer& w) const {
  w.begin_object().key("metadata");
  metadata.write(w);
  w.member("sha256", sha256).end_object();
}

Result<Identity, std::string> Identity::from_json(const json::Value& v) {
  json::ObjectReader r(v, "Identity", {"metadata", "sha256"}, true, 2);
  Identity id;
  const auto& metadata = r.any("metadata");
  if (r.ok()) {
    if (auto m = RecordingMetadata::from_json(metadata))
      id.metadata = std::move(*m);
    else
      r.fail(m.error());
  }
  id.sha256 = r.string("sha256");
  TRY(r.finish());
  return id;
}

Result<Journal, std::string> Journal::from_json(const json::Value& v) {
  auto r = json::ObjectReader::lenient(v, "Journal", {"identity", "session_id", "offset", "expires_at_ms"}, true);
  Journal j;
  const auto& identity = r.any("identity");
  const auto& session = r.any("session_id");
  j.offset = r.u64("offset");
  j.expires_at_ms = r.u64("expires_at_ms");
  TRY(r.finish());
  j.identity = TRY(Identity::from_json(identity));
  j.session_id = TRY(read_uuid(session, "session_id"));
  return j;
}

std::string to_json_text(const Journal& j) {
  json::Writer w;
  w.begin_object().key("identity");
  j.identity.write(w);
  w.member("session_id", j.session_id.str())
      .member("offset", j.offset)
      .member("expires_at_ms", j.expires_at_ms)
      .end_object();
  return w.take();
}

std::string UploadSession::to_json() const {
  json::Writer w;
  w.begin_object()
      .member("session_id", session_id.str())
      .member("offset", offset)
      .member("expires_at_ms", expires_at_ms)
      .member("saved", saved)
      .member("sha256", sha256)
      .end_object();
  return w.take();
}

Result<json::Value, std::string> read_version_one_envelope(const json::Value& v) {
  json::ObjectReader r(v, "Envelope", {"api_version", "data"}, true, 2);
  const auto& version = r.any("api_version");
  const auto& data = r.any("data");
  TRY(r.finish());
  auto name = json::enum_name(version);
  if (!name || *name != "1") return std::unexpected(std::string("unknown envelope version"));
  return data;
}

bool is_lowercase_sha256(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

ApiResult<void> validate_recording_metadata(std::uint64_t max_upload_bytes, const RecordingMetadata& m) {
  auto refuse = [] {
    return std::unexpected(ApiError::permanent(ErrorCode::invalid_request, std::string(kInvalidMetadataMessage)));
  };
  if (m.byte_length < 1 || m.byte_length >= kTwoTo53 || m.byte_length > max_upload_bytes) return refuse();
  if (m.created_at_ms >= kTwoTo53 || m.duration_ms >= kTwoTo53) return refuse();
  const std::string& mime = m.mime_type;
  if (mime.size() < 6 || mime.size() > 128 || !mime.starts_with("audio/")) return refuse();
  for (std::size_t i = 0; i < mime.size();) {
    char32_t cp = next_code_point(mime, i);
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return refuse();
  }
  if (m.capture_state == CaptureState::capturing) return refuse();
  return {};
}

}  // namespace quorin::api
