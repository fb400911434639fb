#include "providers/cloud/audio_format.h"

#include <string>

#include "lib/text.h"
#include "providers/cloud/errors.h"

namespace quorin::api::cloud {

namespace {

struct FormatRow {
  std::string_view declared;
  std::string_view gemini_mime;
  std::string_view other_mime;  // empty: Gemini only
  std::string_view container;
};

constexpr FormatRow kFormats[] = {
    {"audio/wav", "audio/wav", "audio/wav", "wav"},
    {"audio/wave", "audio/wav", "audio/wav", "wav"},
    {"audio/x-wav", "audio/wav", "audio/wav", "wav"},
    {"audio/mp3", "audio/mpeg", "audio/mpeg", "mp3"},
    {"audio/mpeg", "audio/mpeg", "audio/mpeg", "mp3"},
    {"audio/mpga", "audio/mpeg", "audio/mpeg", "mp3"},
    {"audio/mp4", "audio/m4a", "audio/mp4", "m4a"},
    {"audio/m4a", "audio/m4a", "audio/mp4", "m4a"},
    {"audio/x-m4a", "audio/m4a", "audio/mp4", "m4a"},
    {"audio/webm", "audio/webm", "audio/webm", "webm"},
    {"audio/ogg", "audio/ogg", "", "ogg"},
    {"audio/aac", "audio/aac", "", "aac"},
    {"audio/flac", "audio/flac", "", "flac"},
    {"audio/aiff", "audio/aiff", "", "aiff"},
};

bool starts(std::span<const unsigned char> b, std::size_t at, std::string_view text) {
  if (b.size() < at + text.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (b[at + i] != static_cast<unsigned char>(text[i])) return false;
  return true;
}

}  // namespace

ApiResult<AudioFormat> cloud_audio_format(ProviderId provider, std::string_view declared) {
  std::string_view t = trim_ascii_space(declared.substr(0, declared.find(';')));
  std::string reduced(t);
  for (auto& c : reduced)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const auto& row : kFormats) {
    if (row.declared != reduced) continue;
    std::string_view mime = provider == ProviderId::gemini ? row.gemini_mime : row.other_mime;
    if (mime.empty()) break;
    return AudioFormat{mime, row.container};
  }
  return std::unexpected(unsupported_mime_error());
}

bool container_matches(const AudioFormat& format, std::span<const unsigned char> b) {
  const auto n = b.size();
  const auto& c = format.container;
  if (c == "wav") return n >= 12 && starts(b, 0, "RIFF") && starts(b, 8, "WAVE");
  if (c == "m4a") return n >= 8 && starts(b, 4, "ftyp");
  if (c == "mp3") {
    if (n >= 3 && b[0] == 0x49 && b[1] == 0x44 && b[2] == 0x33) return true;
    return n >= 2 && b[0] == 0xFF && b[1] >= 0xE0;
  }
  if (c == "ogg") return n >= 4 && starts(b, 0, "OggS");
  if (c == "aac") return n >= 2 && b[0] == 0xFF && (b[1] & 0xF6) == 0xF0;
  if (c == "webm") return n >= 4 && b[0] == 0x1A && b[1] == 0x45 && b[2] == 0xDF && b[3] == 0xA3;
  if (c == "flac") return n >= 4 && starts(b, 0, "fLaC");
  if (c == "aiff") return n >= 12 && starts(b, 0, "FORM") && starts(b, 8, "AIF") && (b[11] == 'F' || b[11] == 'C');
  return false;
}

}  // namespace quorin::api::cloud
