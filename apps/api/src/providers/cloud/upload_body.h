#pragma once
// The audio sent in one cloud request: the trimmed 16 kHz copy behind a WAV header, or the saved
// file as it is; chosen, checked and later streamed from disk with its length and content
// verified as it goes, so a file that changes is never sent as something else.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "lib/api_error.h"
#include "lib/crypto.h"
#include "lib/store.h"
#include "providers/cloud/audio_format.h"
#include "providers/cloud/credentials.h"
#include "providers/cloud/normalize.h"
#include "providers/cloud/request_body.h"
#include "recordings/audio_source.h"

namespace quorin::api {
class LatencyRegistry;
}

namespace quorin::api::cloud {

inline constexpr std::size_t kBodyPiece = 49'152;  // a multiple of 3: base64 pieces join up

// Cuts long silences out of 16 kHz PCM: a source whose prepared copy is the trimmed PCM.
using SilenceRemover = std::function<ApiResult<OwnedAudio>(const RecordingAudioSource&, std::stop_token)>;

// A hash that has absorbed the credential and the MIME type, and the digest the audio must give.
struct UploadVerifier {
  std::unique_ptr<Sha256> hash;
  Digest expected{};
};

struct UploadBody {
  std::string lead_in;  // the WAV header of a prepared body
  UniqueFd file;
  std::uint64_t total_length{0};
  AudioFormat format;
  bool prepared{false};
  std::filesystem::path checkpoint_path;
  std::optional<Digest> content_digest;
  std::optional<UploadVerifier> verifier;
  std::vector<OwnedAudio> kept;  // working copies that live as long as the body
};

// Chooses and checks the audio for a request whose size limit is `limit`, and notes the choice in
// the recording's latency attempt.
ApiResult<UploadBody> prepare_upload_body(const RecordingAudioSource& audio, const AudioFormat& format,
                                          std::uint64_t limit, const SilenceRemover& remove_silence,
                                          LatencyRegistry& latency, std::stop_token stop = {});

// Reads the whole body once: stores its content digest and verifier; returns the identity
// digest (credential, MIME type, bytes).
ApiResult<Digest> prepare_upload_digests(UploadBody& body, std::string_view credential, std::stop_token stop = {});

// Takes the file (and verifier) out of `body`: the bytes as sent, base64 inside the wrapper when
// one is given. Small unwrapped bodies are read and checked at once.
ApiResult<SizedBody> saved_audio_body(UploadBody& body,
                                      const std::optional<std::pair<std::string, std::string>>& wrapper);

// `length` bytes of the body from `offset` (lead-in first, then the file).
ApiResult<std::string> read_body_range(const UploadBody& body, std::uint64_t offset, std::uint64_t length);

}  // namespace quorin::api::cloud
