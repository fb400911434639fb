#include "recordings/wire.h"

#include "recordings/uuid_codec.h"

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

namespace {

constexpr auto kIdentityForm =
    json::form<Identity>("Identity", {.allow_array = true, .min_positional = 2},
                         json::field<&Identity::metadata>("metadata"), json::field<&Identity::sha256>("sha256"));

using J = Journal;
constexpr auto kJournalForm =
    json::form<J>("Journal", {.lenient = true, .allow_array = true}, json::field<&J::identity>("identity"),
                  json::field<&J::session_id, UuidCodec>("session_id"), json::field<&J::offset>("offset"),
                  json::field<&J::expires_at_ms>("expires_at_ms"));

using S = UploadSession;
constexpr auto kSessionForm =
    json::form<S>("UploadSession", {}, json::field<&S::session_id, UuidCodec>("session_id"),
                  json::field<&S::offset>("offset"), json::field<&S::expires_at_ms>("expires_at_ms"),
                  json::field<&S::saved>("saved"), json::field<&S::sha256>("sha256"));

}  // namespace

void Identity::write(json::Writer& w) const { kIdentityForm.write(w, *this); }

Result<Identity, std::string> Identity::from_json(const json::Value& v) { return kIdentityForm.read(v); }

Result<Journal, std::string> Journal::from_json(const json::Value& v) { return kJournalForm.read(v); }

std::string to_json_text(const Journal& j) { return kJournalForm.text(j); }

std::string UploadSession::to_json() const { return kSessionForm.text(*this); }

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
