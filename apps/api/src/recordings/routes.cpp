#include "recordings/routes.h"

#include <cerrno>

#include <quorin/platform/file_io.h>

#include "lib/store.h"
#include "limits/request_limits.h"
#include "limits/storage_scan.h"
#include "recordings/multipart.h"
#include "recordings/resume.h"

namespace quorin::api {

namespace {

constexpr std::size_t kMaxMetadataBytes = 16384;
constexpr std::size_t kAudioReadBytes = 4096;

SteadyTime far_deadline() { return std::chrono::steady_clock::now() + std::chrono::hours(24); }

ApiError invalid_request(std::string_view message) {
  return ApiError::permanent(ErrorCode::invalid_request, std::string(message));
}

// The audio part of a one-shot upload, read as the ingest asks for it. Anything wrong with the
// multipart body from here on is the stalled error, which the request answers as it stands.
class MultipartAudioSource final : public AudioSource {
 public:
  MultipartAudioSource(MultipartReader& reader, std::chrono::seconds idle) : reader_(reader), idle_(idle) {}

  Result<std::size_t, Failure> read(std::span<char> buffer, SteadyTime deadline) override {
    if (!started_) {
      auto part = reader_.next_part(far_deadline());
      if (!part || !*part || (*part)->name != "audio") return stalled();
      started_ = true;
    }
    auto n = reader_.read(buffer, deadline);
    if (!n) return stalled();
    if (*n > 0) return *n;
    // The audio must be the last part.
    auto next = reader_.next_part(std::chrono::steady_clock::now() + idle_);
    if (!next || *next) return stalled();
    return 0;
  }

 private:
  static std::unexpected<Failure> stalled() { return std::unexpected(Failure{false, upload_stalled_error()}); }
  MultipartReader& reader_;
  std::chrono::seconds idle_;
  bool started_{false};
};

// Streams exactly `remaining` bytes of an open file; a file that ends early fails the reply.
class FileStream final : public ResponseStream {
 public:
  FileStream(UniqueFd fd, std::uint64_t length) : fd_(std::move(fd)), remaining_(length) {}

  Result<std::size_t, std::string> read(std::span<char> buffer) override {
    if (remaining_ == 0) return 0;
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>({buffer.size(), kAudioReadBytes, remaining_}));
    for (;;) {
      auto n = platform::read_some(fd_.get(), buffer.data(), want);
      if (n <= 0) return std::unexpected(std::string("stored audio ended before its recorded length"));
      remaining_ -= static_cast<std::uint64_t>(n);
      return static_cast<std::size_t>(n);
    }
  }

 private:
  UniqueFd fd_;
  std::uint64_t remaining_;
};

// A stored media type goes out as a header only when it is plain visible ASCII.
std::string_view audio_content_type(std::string_view mime) {
  for (char c : mime)
    if (c < 0x20 || c > 0x7E) return "application/octet-stream";
  return mime;
}

class Handlers {
 public:
  explicit Handlers(RecordingsContextSource source) : source_(std::move(source)) {}

  ApiResult<Response> create_upload(Request& req) {
    auto boundary = MultipartReader::boundary_of(req.header(http::field::content_type));
    if (!boundary) return std::unexpected(invalid_request("Expected multipart metadata followed by an audio file."));
    auto context = TRY(source_());
    RecordingStore& store = *context->store;

    MultipartReader reader(*req.body, *boundary);
    auto first = reader.next_part(far_deadline());
    if (!first) return std::unexpected(upload_stalled_error());
    if (!*first || (*first)->name != "metadata")
      return std::unexpected(invalid_request("The first multipart field must be metadata."));
    std::string metadata_text;
    char chunk[4096];
    for (;;) {
      auto n = reader.read(chunk, far_deadline());
      if (!n) return std::unexpected(upload_stalled_error());
      if (*n == 0) break;
      if (metadata_text.size() + *n > kMaxMetadataBytes)
        return std::unexpected(invalid_request("Metadata is malformed or exceeds 16 KiB."));
      metadata_text.append(chunk, *n);
    }
    auto metadata = read_metadata(metadata_text);
    if (!metadata) return std::unexpected(invalid_request("Expected version-one recording metadata."));
    if (metadata->byte_length > store.max_upload_bytes) {
      // Answered with 413 directly, outside the status table and without retry-after.
      auto error =
          ApiError::permanent(ErrorCode::invalid_request,
                              "Recording exceeds QUORIN_MAX_UPLOAD_BYTES; raise the server storage limit or upload "
                              "a smaller file.");
      return json_response(error_envelope_json(error), 413);
    }
    TRY(validate_recording_metadata(store.max_upload_bytes, *metadata));

    MultipartAudioSource audio(reader, store.budget->limits().upload_idle);
    auto recording = TRY(ingest_recording(store, std::move(*metadata), audio));
    return envelope_response(to_json_text(recording), 201);
  }

  ApiResult<Response> get_recording(Request& req) {
    auto id = TRY(path_id(req));
    auto context = TRY(source_());
    return envelope_response(to_json_text(TRY(load_stored_recording(*context->store, id))));
  }

  ApiResult<Response> get_audio(Request& req) {
    auto id = TRY(path_id(req));
    auto context = TRY(source_());
    auto source = TRY(load_prepared_audio(*context->store, id));
    UniqueFd fd(platform::open_file(source.audio_path, platform::open_flags::read));
    // The length goes out before the bytes, so a file of another size is refused while a clean
    // error reply is still possible.
    auto st = fd ? platform::file_info(fd.get()) : std::nullopt;
    if (!st || st->kind != platform::FileKind::file || st->size != source.metadata.byte_length)
      return std::unexpected(storage_error());
    Response r(200);
    r.set_header(http::field::content_type, audio_content_type(source.metadata.mime_type));
    r.set_header(http::field::content_length, std::to_string(source.metadata.byte_length));
    r.stream = std::make_unique<FileStream>(std::move(fd), source.metadata.byte_length);
    return r;
  }

  ApiResult<Response> delete_recording_route(Request& req) {
    auto id = TRY(path_id(req));
    auto context = TRY(source_());
    RecordingStore& store = *context->store;
    RecordingJobs& jobs = *context->jobs;
    TRY(jobs.with_index_lock([&]() -> ApiResult<void> {
      if (TRY(jobs.has_active_job(id)))
        return std::unexpected(ApiError::transient(
            ErrorCode::idempotency_conflict,
            "Recording has queued or active transcription; wait for it to finish before deleting."));
      auto result = delete_recording(store, id);
      jobs.bump_job_revision();
      return result;
    }));
    return Response(204);
  }

  ApiResult<Response> open_upload(Request& req) {
    auto id = TRY(path_id(req));
    auto content_type = req.header(http::field::content_type);
    auto body = read_body(req, kSmallBodyLimit);
    if (!body) return std::unexpected(upload_stalled_error());
    auto identity = read_identity(content_type, *body);
    if (!identity) return std::unexpected(invalid_request("Expected a version-one upload identity."));
    if (identity->metadata.id != id) return std::unexpected(upload_checkpoint_error());
    auto context = TRY(source_());
    return session_response(TRY(open_upload_session(*context->store, *identity)));
  }

  ApiResult<Response> append_chunk(Request& req) {
    auto id = TRY(path_id(req));
    auto session = parse_upload_session_header(req.header("upload-session"));
    auto offset = parse_upload_offset_header(req.header("upload-offset"));
    if (!session || !offset) return std::unexpected(upload_checkpoint_error());
    auto chunk = read_body(req, kMaxChunkBytes);
    if (!chunk) {
      if (chunk.error().kind == BodyError::Kind::too_large)
        return std::unexpected(invalid_request("Upload chunks must contain 1 byte to 1 MiB."));
      return std::unexpected(upload_stalled_error());
    }
    auto context = TRY(source_());
    return session_response(TRY(append_upload_chunk(*context->store, id, *session, *offset, *chunk)));
  }

  ApiResult<Response> finish(Request& req) {
    auto id = TRY(path_id(req));
    auto session = parse_upload_session_header(req.header("upload-session"));
    if (!session) return std::unexpected(upload_checkpoint_error());
    auto context = TRY(source_());
    return session_response(TRY(finish_upload(*context->store, id, *session)));
  }

 private:
  static ApiResult<Uuid> path_id(const Request& req) {
    if (auto id = Uuid::parse(req.param("id"))) return *id;
    return std::unexpected(invalid_request("Recording ID must be a UUID."));
  }

  static std::optional<RecordingMetadata> read_metadata(std::string_view text) {
    auto value = json::parse_strict(text);
    if (!value) return std::nullopt;
    auto data = read_version_one_envelope(*value);
    if (!data) return std::nullopt;
    auto metadata = RecordingMetadata::from_json(*data);
    if (!metadata) return std::nullopt;
    return std::move(*metadata);
  }

  static std::optional<Identity> read_identity(std::string_view content_type, std::string_view text) {
    auto media = content_type.substr(0, content_type.find(';'));
    while (!media.empty() && media.back() == ' ') media.remove_suffix(1);
    if (media.size() != 16 || !std::equal(media.begin(), media.end(), "application/json", [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        }))
      return std::nullopt;
    auto value = json::parse_strict(text);
    if (!value) return std::nullopt;
    auto data = read_version_one_envelope(*value);
    if (!data) return std::nullopt;
    auto identity = Identity::from_json(*data);
    if (!identity) return std::nullopt;
    return std::move(*identity);
  }

  static Response session_response(const UploadSession& session) { return envelope_response(session.to_json()); }

  RecordingsContextSource source_;
};

std::shared_ptr<RequestLimits> limits_of(const RecordingsContext& context) {
  const auto& store = *context.store;
  const auto& limits = store.budget->limits();
  return std::make_shared<RequestLimits>(RequestLimits{
      TrySemaphore(saturating_mul(4, limits.device_upload_concurrency)),
      saturating_add(store.max_upload_bytes, 65536),
      limits.upload_idle,
  });
}

Router routes(RecordingsContextSource source, ApiResult<std::shared_ptr<RequestLimits>> limits) {
  if (!limits) {
    Router failed;
    failed.fallback([error = limits.error()](Request&) { return error.into_response(); });
    return failed;
  }
  auto h = std::make_shared<Handlers>(std::move(source));
  auto bind = [h](ApiResult<Response> (Handlers::*method)(Request&)) {
    return [h, method](Request& req) { return ((*h).*method)(req); };
  };
  Router router;
  router.post("/api/v1/recordings", bind(&Handlers::create_upload));
  router.post("/api/v1/recordings/{id}/upload", bind(&Handlers::open_upload));
  router.patch("/api/v1/recordings/{id}/upload", bind(&Handlers::append_chunk));
  router.post("/api/v1/recordings/{id}/upload/finish", bind(&Handlers::finish));
  router.get("/api/v1/recordings/{id}", bind(&Handlers::get_recording));
  router.del("/api/v1/recordings/{id}", bind(&Handlers::delete_recording_route));
  router.get("/api/v1/recordings/{id}/audio", bind(&Handlers::get_audio));
  router.layer(limit_requests(*limits));
  return router;
}

}  // namespace

Router recordings_router(std::shared_ptr<RecordingsContext> context) {
  auto limits = limits_of(*context);
  return routes([context] { return ApiResult<std::shared_ptr<RecordingsContext>>(context); }, std::move(limits));
}

Router recordings_router(RecordingsContextSource source, ApiResult<std::shared_ptr<RequestLimits>> limits) {
  return routes(std::move(source), std::move(limits));
}

}  // namespace quorin::api
