#include "local_stt/preview_routes.h"

#include <cerrno>
#include <mutex>
#include <optional>
#include <thread>

#include <quorin/platform/file_io.h>

#include "lib/store.h"
#include "local_stt/protocol.h"
#include "local_stt/service_part.h"
#include "recordings/multipart.h"

namespace quorin::api {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kRequestPartLimit = 16'384;

using Running = PreviewSlot::Running;
using Done = PreviewSlot::Done;

Response empty(unsigned status) { return Response(status); }

ApiError invalid(std::string message) { return ApiError::permanent(ErrorCode::invalid_request, std::move(message)); }

SteadyTime far_deadline() { return std::chrono::steady_clock::now() + std::chrono::hours(24); }

// Removes the preview folder unless handed on.
class FolderGuard {
 public:
  explicit FolderGuard(fs::path dir) : dir_(std::move(dir)) {}
  ~FolderGuard() {
    if (dir_.empty()) return;
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path release() { return std::exchange(dir_, {}); }

 private:
  fs::path dir_;
};

void run_preview(PreviewSlot& s, LocalPreview preview, RecordingAudioSource audio, TranscriptionOptions options,
                 fs::path folder, Uuid id, TrySemaphore::Permit gate) {
  auto result = preview(audio, options, {});
  {
    std::lock_guard lock(s.m);
    if (!std::holds_alternative<std::monostate>(s.state) && s.id == id) {
      if (result)
        s.state = Done{std::move(result->raw_text)};
      else
        s.state = std::move(result.error());
    }
  }
  // The folder goes first, then the gate.
  std::error_code ec;
  fs::remove_all(folder, ec);
  gate.release();
}

ApiResult<Response> start_preview(LocalSpeechPart& part, const PreviewRuntimeSource& source, Request& req) {
  auto boundary = MultipartReader::boundary_of(req.header(http::field::content_type));
  if (!boundary) return Response(400, "Invalid `boundary` for `multipart/form-data` request");
  auto runtime = TRY(source());

  MultipartReader reader(*req.body, *boundary);
  auto first = reader.next_part(far_deadline());
  if (!first || !*first || (*first)->name != "request")
    return std::unexpected(invalid("Expected preview request then audio."));
  std::string request_text;
  char chunk[8192];
  for (;;) {
    auto n = reader.read(chunk, far_deadline());
    if (!n || request_text.size() + *n > kRequestPartLimit)
      return std::unexpected(invalid("Preview options exceed 16 KiB."));
    if (*n == 0) break;
    request_text.append(chunk, *n);
  }
  auto request = read_preview_request(request_text);
  if (!request) return std::unexpected(invalid("Invalid preview options."));
  if (request->options.selection.provider != ProviderId::local)
    return std::unexpected(invalid("Live precomputation supports local models only."));
  if (TRY(runtime.has_unfinished_jobs())) return empty(409);
  if (!runtime.local_preview) return std::unexpected(invalid("Local provider unavailable."));

  auto folder = runtime.previews_dir / Uuid::generate_v4().str();
  TRY(ensure_store_dir(folder));
  FolderGuard remove(folder);
  auto storage = [] { return invalid("Preview storage unavailable."); };
  auto audio_path = folder / "audio.wav";
  UniqueFd file(platform::open_file(
      audio_path, platform::open_flags::write | platform::open_flags::create | platform::open_flags::truncate));
  if (!file) return std::unexpected(storage());
  auto second = reader.next_part(far_deadline());
  if (!second || !*second || (*second)->name != "audio") return std::unexpected(invalid("Expected preview audio."));
  std::uint64_t written = 0;
  for (;;) {
    auto n = reader.read(chunk, far_deadline());
    if (!n || *n > kPreviewAudioLimit - written)
      return std::unexpected(invalid("Preview audio is incomplete or exceeds 64 MiB. Final capture is unaffected."));
    if (*n == 0) break;
    if (!write_all(file.get(), std::string_view(chunk, *n))) return std::unexpected(storage());
    written += *n;
  }
  if (!platform::sync_file(file.get())) return std::unexpected(storage());
  file.reset();
  // Taken only once the body is in: an upload that trickles in must not hold every other preview
  // and history deletion for as long as it takes.
  auto gate = part.preview_gate.try_acquire();
  if (!gate) return empty(429);

  RecordingAudioSource audio;
  audio.metadata.id = request->recording_id;
  audio.metadata.mime_type = "audio/wav";
  audio.metadata.byte_length = written;
  audio.metadata.input_language = request->options.input_language;
  audio.metadata.capture_state = CaptureState::complete;
  audio.audio_path = audio_path;

  Uuid id = Uuid::generate_v4();
  {
    auto& s = part.preview;
    std::lock_guard lock(s.m);
    s.state = Running{};
    s.started = std::chrono::steady_clock::now();
    s.id = id;
  }
  std::thread(run_preview, std::ref(part.preview), runtime.local_preview, std::move(audio), std::move(request->options),
              remove.release(), id, std::move(*gate))
      .detach();
  json::Writer w;
  w.begin_object().member("id", id.str()).end_object();
  return json_response(w.take(), 202);
}

ApiResult<Response> read_preview(PreviewSlot& s, Request& req) {
  auto id = Uuid::parse(req.param("id"));
  if (!id) return Response(400, "Invalid URL: Cannot parse the preview id as a UUID");
  std::lock_guard lock(s.m);
  if (!std::holds_alternative<std::monostate>(s.state) && std::chrono::steady_clock::now() - s.started > s.lifetime) {
    s.state = std::monostate{};
    return empty(404);
  }
  if (std::holds_alternative<std::monostate>(s.state) || s.id != *id) return empty(404);
  json::Writer w;
  if (std::holds_alternative<Running>(s.state)) {
    w.begin_object().member("id", id->str()).end_object();
    return json_response(w.take(), 202);
  }
  if (auto* done = std::get_if<Done>(&s.state)) {
    w.begin_object().member("provisional", true).member("text", done->text).end_object();
    return json_response(w.take(), 200);
  }
  return std::get<ApiError>(s.state).into_response();
}

}  // namespace

Router preview_routes(LocalSpeechPart& part, PreviewRuntimeSource source) {
  Router router;
  router.post(kPreviewPath, [&part, source](Request& req) { return start_preview(part, source, req); });
  router.get(std::string(kPreviewPath) + "/{id}", [&part](Request& req) { return read_preview(part.preview, req); });
  return router;
}

ApiResult<TrySemaphore::Permit> ensure_preview_idle(LocalSpeechPart& part) {
  auto permit = part.preview_gate.try_acquire();
  if (!permit)
    return std::unexpected(ApiError::transient(ErrorCode::idempotency_conflict,
                                               "Wait for local preview inference to finish before deleting history."));
  auto& s = part.preview;
  std::lock_guard lock(s.m);
  s.state = std::monostate{};
  return std::move(*permit);
}

void set_preview_lifetime(LocalSpeechPart& part, std::chrono::milliseconds lifetime) {
  auto& s = part.preview;
  std::lock_guard lock(s.m);
  s.lifetime = lifetime;
}

}  // namespace quorin::api
