#include "providers/cloud/upload_body.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <quorin/platform/file_io.h>

#include "latency/registry.h"
#include "providers/cloud/errors.h"

namespace quorin::api::cloud {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxPreparedPcm = 268'435'456;

// Up to `n` bytes of the lead-in followed by the file, from body position `pos`; fewer only
// where the file ends.
Result<std::size_t, std::string> read_chain(const std::string& lead_in, int fd, std::uint64_t pos, char* out,
                                            std::size_t n) {
  std::size_t got = 0;
  if (pos < lead_in.size()) {
    got = std::min<std::size_t>(n, lead_in.size() - pos);
    std::memcpy(out, lead_in.data() + pos, got);
  }
  while (got < n) {
    std::uint64_t file_pos = pos + got - lead_in.size();
    auto r = platform::read_some_at(fd, out + got, n - got, file_pos);
    if (r < 0) return std::unexpected(std::string("read failed"));
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

// Whether a byte follows the body's end in its file.
Result<bool, std::string> has_more(const UploadBody& b, int fd) {
  char extra;
  auto got = TRY(read_chain(b.lead_in, fd, b.total_length, &extra, 1));
  return got != 0;
}

class AudioStream final : public HttpBodySource {
 public:
  AudioStream(std::string prefix, std::string suffix, bool base64, std::string lead_in, UniqueFd file,
              std::uint64_t total, std::optional<UploadVerifier> verifier)
      : prefix_(std::move(prefix)),
        suffix_(std::move(suffix)),
        base64_(base64),
        lead_in_(std::move(lead_in)),
        file_(std::move(file)),
        total_(total),
        verifier_(std::move(verifier)),
        verifier_start_(verifier_ ? verifier_->hash->clone() : nullptr) {}

  Result<std::size_t, std::string> read(std::span<char> out) override {
    while (pos_ == pending_.size()) {
      if (failure_) return std::unexpected(*failure_);
      auto more = next_piece();
      if (!more) {
        failure_ = more.error();
        file_.reset();
        return std::unexpected(*failure_);
      }
      if (!*more) return std::size_t{0};
    }
    std::size_t n = std::min(out.size(), pending_.size() - pos_);
    std::memcpy(out.data(), pending_.data() + pos_, n);
    pos_ += n;
    return n;
  }

  bool rewind() override {
    if (failure_) return false;
    if (verifier_) verifier_->hash = verifier_start_->clone();
    stage_ = Stage::prefix;
    sent_ = 0;
    give({});
    return true;
  }

 private:
  enum class Stage { prefix, audio, suffix, done };

  void give(std::string bytes) {
    pending_ = std::move(bytes);
    pos_ = 0;
  }

  // The next piece of the body; false at its end.
  Result<bool, std::string> next_piece() {
    switch (stage_) {
      case Stage::prefix:
        stage_ = Stage::audio;
        if (!prefix_.empty()) {
          give(prefix_);
          return true;
        }
        [[fallthrough]];
      case Stage::audio:
        if (sent_ < total_) {
          std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(total_ - sent_, kBodyPiece));
          buffer_.resize(n);
          auto got = TRY(read_chain(lead_in_, file_.get(), sent_, buffer_.data(), n));
          if (got != n) return std::unexpected(std::string("unexpected end of file"));
          if (verifier_) verifier_->hash->update(std::string_view(buffer_.data(), n));
          sent_ += n;
          if (sent_ == total_) {
            bool changed = verifier_ && verifier_->hash->finish() != verifier_->expected;
            char extra;
            auto after = TRY(read_chain(lead_in_, file_.get(), total_, &extra, 1));
            if (changed || after != 0) return std::unexpected(std::string("Saved audio changed."));
          }
          give(base64_ ? base64_encode(std::string_view(buffer_.data(), n)) : std::string(buffer_.data(), n));
          return true;
        }
        stage_ = Stage::suffix;
        [[fallthrough]];
      case Stage::suffix:
        stage_ = Stage::done;
        if (!suffix_.empty()) {
          give(suffix_);
          return true;
        }
        [[fallthrough]];
      case Stage::done:
        break;
    }
    return false;
  }

  std::string prefix_;
  std::string suffix_;
  bool base64_;
  std::string lead_in_;
  UniqueFd file_;
  std::uint64_t total_;
  std::optional<UploadVerifier> verifier_;
  std::unique_ptr<Sha256> verifier_start_;  // the verifier's state before the first byte
  Stage stage_{Stage::prefix};
  std::uint64_t sent_{0};
  std::vector<char> buffer_;
  std::string pending_;
  std::size_t pos_{0};
  std::optional<std::string> failure_;
};

struct OpenedFile {
  UniqueFd fd;
  platform::FileInfo st;
};

// Opens for reading without following a final link; ELOOP shows a link.
Result<OpenedFile, int> open_regular(const fs::path& path) {
  OpenedFile f;
  f.fd = UniqueFd(platform::open_file(path, platform::open_flags::read | platform::open_flags::no_follow));
  if (!f.fd) return std::unexpected(errno);
  auto info = platform::file_info(f.fd.get());
  if (!info) return std::unexpected(errno);
  f.st = *info;
  return f;
}

// The prepared body from a trimmed copy, when it is usable.
std::optional<OpenedFile> usable_pcm(const RecordingAudioSource& trimmed) {
  if (!trimmed.prepared) return std::nullopt;
  const auto length = trimmed.prepared->pcm_bytes;
  if (length < 1 || length > kMaxPreparedPcm || length % 2 != 0) return std::nullopt;
  auto f = open_regular(trimmed.prepared->pcm_path);
  if (!f || f->st.kind != platform::FileKind::file || f->st.size != length) return std::nullopt;
  return std::move(*f);
}

}  // namespace

ApiResult<UploadBody> prepare_upload_body(const RecordingAudioSource& audio, const AudioFormat& format,
                                          std::uint64_t limit, const SilenceRemover& remove_silence,
                                          LatencyRegistry& latency, std::stop_token stop) {
  const auto declared = audio.metadata.byte_length;
  auto size_mismatch = [&] {
    if (declared > limit) return request_size_error();
    return ApiError::permanent(ErrorCode::audio_not_saved, "Saved audio size does not match its manifest.");
  };
  auto saved = open_regular(audio.audio_path);
  if (!saved) {
    if (saved.error() == ELOOP) return std::unexpected(size_mismatch());
    return std::unexpected(saved_audio_read_error());
  }
  if (saved->st.kind != platform::FileKind::file || saved->st.size != declared) return std::unexpected(size_mismatch());

  UploadBody body;
  // The 16 kHz source: the capture's own copy, else a conversion of a PCM WAV.
  const RecordingAudioSource* source = nullptr;
  if (audio.prepared) {
    source = &audio;
  } else if (auto normalized = normalize_audio(audio, stop); normalized && *normalized) {
    body.kept.push_back(std::move(**normalized));
    source = &body.kept.back().source;
  }
  std::optional<OpenedFile> pcm;
  if (source) {
    if (!remove_silence) {
      pcm = usable_pcm(*source);
    } else if (auto trimmed = remove_silence(*source, stop)) {
      body.kept.push_back(std::move(*trimmed));
      pcm = usable_pcm(body.kept.back().source);
    }
  }
  if (pcm) {
    auto header = TRY(pcm_wav_header(pcm->st.size));
    body.lead_in.assign(reinterpret_cast<const char*>(header.data()), header.size());
    body.file = std::move(pcm->fd);
    body.total_length = body.lead_in.size() + pcm->st.size;
    body.format = kPreparedWav;
    body.prepared = true;
  } else {
    body.file = std::move(saved->fd);
    body.total_length = declared;
    body.format = format;
  }
  if (body.total_length == 0 || body.total_length > limit) return std::unexpected(request_size_error());

  if (!body.prepared) {
    char leading[12];
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(body.total_length, sizeof leading));
    auto got = read_chain(body.lead_in, body.file.get(), 0, leading, want);
    if (!got || *got != want) return std::unexpected(saved_audio_read_error());
    if (!container_matches(body.format, std::span(reinterpret_cast<const unsigned char*>(leading), want)))
      return std::unexpected(
          ApiError::permanent(ErrorCode::invalid_request, "Audio container does not match its declared MIME type."));
  }
  latency.set_text_detail(audio.metadata.id, "cloud_upload", body.prepared ? "prepared_16k_mono" : "original");
  body.checkpoint_path = fs::path(audio.audio_path).replace_extension("gemini-upload.json");
  return body;
}

ApiResult<Digest> prepare_upload_digests(UploadBody& body, std::string_view credential, std::stop_token stop) {
  if (!body.file) return std::unexpected(saved_audio_read_error());
  Sha256 identity, content;
  identity.update(credential);
  identity.update(body.format.mime_type);
  std::vector<char> buffer(kBodyPiece);
  std::uint64_t count = 0;
  for (;;) {
    if (stop.stop_requested()) return std::unexpected(cancelled_error());
    auto got = read_chain(body.lead_in, body.file.get(), count, buffer.data(), buffer.size());
    if (!got) return std::unexpected(saved_audio_read_error());
    if (*got == 0) break;
    count += *got;
    if (count > body.total_length) return std::unexpected(saved_audio_read_error());
    std::string_view piece(buffer.data(), *got);
    identity.update(piece);
    content.update(piece);
  }
  if (count != body.total_length) return std::unexpected(saved_audio_read_error());
  Digest id = identity.finish();
  body.content_digest = content.finish();
  UploadVerifier verifier{std::make_unique<Sha256>(), id};
  verifier.hash->update(credential);
  verifier.hash->update(body.format.mime_type);
  body.verifier = std::move(verifier);
  return id;
}

ApiResult<SizedBody> saved_audio_body(UploadBody& body,
                                      const std::optional<std::pair<std::string, std::string>>& wrapper) {
  if (!body.file) return std::unexpected(saved_audio_read_error());
  UniqueFd file = std::move(body.file);
  std::optional<UploadVerifier> verifier = std::move(body.verifier);
  body.verifier.reset();
  if (body.total_length <= kBodyPiece && !wrapper) {
    std::string bytes(static_cast<std::size_t>(body.total_length), '\0');
    auto got = read_chain(body.lead_in, file.get(), 0, bytes.data(), bytes.size());
    if (!got || *got != bytes.size()) return std::unexpected(saved_audio_read_error());
    auto more = has_more(body, file.get());
    if (!more || *more) return std::unexpected(saved_audio_read_error());
    if (verifier) {
      verifier->hash->update(bytes);
      if (verifier->hash->finish() != verifier->expected) return std::unexpected(saved_audio_read_error());
    }
    auto length = body.total_length;
    return SizedBody{std::make_unique<MemorySource>(std::move(bytes)), length};
  }
  std::string prefix = wrapper ? wrapper->first : std::string();
  std::string suffix = wrapper ? wrapper->second : std::string();
  auto stream = std::make_unique<AudioStream>(std::move(prefix), std::move(suffix), wrapper.has_value(), body.lead_in,
                                              std::move(file), body.total_length, std::move(verifier));
  return SizedBody{std::move(stream), body.total_length};
}

ApiResult<std::string> read_body_range(const UploadBody& body, std::uint64_t offset, std::uint64_t length) {
  if (!body.file) return std::unexpected(saved_audio_read_error());
  std::string bytes(static_cast<std::size_t>(length), '\0');
  auto got = read_chain(body.lead_in, body.file.get(), offset, bytes.data(), bytes.size());
  if (!got || *got != bytes.size()) return std::unexpected(saved_audio_read_error());
  return bytes;
}

}  // namespace quorin::api::cloud
