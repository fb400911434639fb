#include "providers/cloud/gemini_upload.h"

#include <algorithm>

#include "lib/crypto.h"
#include "lib/store.h"
#include "lib/uuid.h"
#include "providers/cloud/errors.h"
#include "providers/cloud/exchange.h"
#include "providers/cloud/reply.h"

namespace quorin::api::cloud {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxLocationBytes = 8192;

class Uploader {
 public:
  Uploader(const Digest& identity, const GeminiUpload& ctx, UploadBody& body)
      : identity_(identity), ctx_(ctx), body_(body) {}

  ApiResult<json::Value> run() {
    const std::string binding = checkpoint_binding(identity_, ctx_.base_address);
    auto stored = read_checkpoint(body_.checkpoint_path);
    if (stored && stored->binding == binding && stored->expires_at_ms > ctx_.clock.now_ms()) {
      TRY(validate_session_location(stored->location, ctx_.base_address));
      if (!is_gemini_file_name(stored->name)) return std::unexpected(malformed_reply_error());
      auto resumed = TRY(resume(*stored));
      if (resumed) return std::move(*resumed);
    }
    checkpoint_ = TRY(start(binding));
    return upload_from(0);
  }

 private:
  HttpRequest request(std::string method, std::string url) const {
    HttpRequest r;
    r.method = std::move(method);
    r.url = std::move(url);
    r.headers.push_back({"x-goog-api-key", ctx_.credential.value()});
    return r;
  }

  ApiResult<HttpResponse> send(HttpRequest& r) const { return exchange(ctx_.client, r, ctx_.limits); }

  ApiResult<HttpResponse> fetch(const std::string& name) const {
    auto url = TRY(gemini_file_url(ctx_.base_address, name));
    auto r = request("GET", std::move(url));
    return send(r);
  }

  ApiResult<HttpResponse> session_command(std::string_view command, std::optional<std::uint64_t> offset,
                                          std::string chunk = {}) const {
    TRY(validate_session_location(checkpoint_.location, ctx_.base_address));
    auto r = request("POST", checkpoint_.location);
    if (offset) r.headers.push_back({"X-Goog-Upload-Offset", std::to_string(*offset)});
    r.headers.push_back({"X-Goog-Upload-Command", std::string(command)});
    r.body = std::move(chunk);
    return send(r);
  }

  ApiResult<void> save() const {
    TRY(write_store_text(body_.checkpoint_path, to_json_text(checkpoint_)));
    return {};
  }

  // A usable checkpoint: the recorded file, or the session's progress. Nothing means "start a
  // new session".
  ApiResult<std::optional<json::Value>> resume(const Checkpoint& stored) {
    checkpoint_ = stored;
    if (!stored.file.is_null()) {
      auto reply = TRY(fetch(stored.name));
      if (reply.status == 404) return std::nullopt;
      return std::optional<json::Value>(TRY(read_speech_reply(reply, ctx_.clock)));
    }
    auto reply = TRY(session_command("query", std::nullopt));
    auto status = visible_header(reply, "x-goog-upload-status");
    if (reply.status == 404 || reply.status == 410 || (status && *status == "cancelled")) return std::nullopt;
    if (reply.status < 200 || reply.status > 299) return std::unexpected(read_speech_reply(reply, ctx_.clock).error());
    auto received_text = visible_header(reply, "x-goog-upload-size-received");
    auto received = received_text ? parse_unsigned(*received_text) : std::nullopt;
    if (!received || *received > body_.total_length) return std::unexpected(malformed_reply_error());
    if (status && *status == "active") return std::optional<json::Value>(TRY(upload_from(*received)));
    if (status && *status == "final") {
      auto fetched = TRY(fetch(checkpoint_.name));
      auto file = TRY(read_speech_reply(fetched, ctx_.clock));
      checkpoint_.file = file_summary(file);
      TRY(save());
      return std::optional<json::Value>(std::move(file));
    }
    return std::unexpected(malformed_reply_error());
  }

  ApiResult<Checkpoint> start(const std::string& binding) {
    auto address = TRY(upload_address(ctx_.base_address));
    auto id = Uuid::generate_v4().str();
    id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
    std::string name = "files/quorin-" + id;
    auto r = request("POST", std::move(address));
    r.headers.push_back({"X-Goog-Upload-Protocol", "resumable"});
    r.headers.push_back({"X-Goog-Upload-Command", "start"});
    r.headers.push_back({"X-Goog-Upload-Header-Content-Length", std::to_string(body_.total_length)});
    r.headers.push_back({"X-Goog-Upload-Header-Content-Type", std::string(body_.format.mime_type)});
    r.headers.push_back({"content-type", "application/json"});
    json::Writer w;
    w.begin_object().key("file").begin_object().member("name", name).member("display_name", "Quorin dictation");
    w.end_object().end_object();
    r.body = w.take();
    auto reply = TRY(send(r));
    if (reply.status < 200 || reply.status > 299) return std::unexpected(read_speech_reply(reply, ctx_.clock).error());
    auto location = visible_header(reply, "x-goog-upload-url");
    if (!location) return std::unexpected(malformed_reply_error());
    TRY(validate_session_location(*location, ctx_.base_address));
    Checkpoint cp{binding, std::string(*location), std::move(name), ctx_.clock.now_ms() + kCheckpointLifetimeMs,
                  json::Value(nullptr)};
    checkpoint_ = cp;
    TRY(save());  // before any audio is sent
    return cp;
  }

  ApiResult<json::Value> upload_from(std::uint64_t offset) {
    while (offset < body_.total_length) {
      std::uint64_t length = std::min(kUploadChunk, body_.total_length - offset);
      auto chunk = TRY(read_body_range(body_, offset, length));
      auto reply = TRY(session_command("upload", offset, std::move(chunk)));
      if (reply.status < 200 || reply.status > 299)
        return std::unexpected(read_speech_reply(reply, ctx_.clock).error());
      auto status = visible_header(reply, "x-goog-upload-status");
      if (!status || *status != "active") return std::unexpected(malformed_reply_error());
      offset += length;
    }
    return finalize();
  }

  ApiResult<json::Value> finalize() {
    // The audio is read once more so a change during the upload is caught before the service
    // commits the file.
    auto again = TRY(prepare_upload_digests(body_, ctx_.credential.value(), ctx_.limits.stop));
    if (again != identity_) return std::unexpected(saved_audio_read_error());
    auto reply = TRY(session_command("finalize", body_.total_length));
    auto value = TRY(read_speech_reply(reply, ctx_.clock));
    if (!value.is_object() || !value.contains("file")) return std::unexpected(malformed_reply_error());
    json::Value file = value["file"];
    auto name = required_text(file, "name");
    if (!name || !is_gemini_file_name(*name)) return std::unexpected(malformed_reply_error());
    auto uri = required_text(file, "uri");
    auto expected = TRY(gemini_file_url(ctx_.base_address, *name));
    if (!uri || *uri != expected) return std::unexpected(malformed_reply_error());
    checkpoint_.name = *name;
    checkpoint_.file = file_summary(file);
    TRY(save());
    return file;
  }

  const Digest& identity_;
  const GeminiUpload& ctx_;
  UploadBody& body_;
  Checkpoint checkpoint_;
};

}  // namespace

std::string to_json_text(const Checkpoint& c) {
  json::Writer w;
  w.begin_object()
      .member("binding", c.binding)
      .member("location", c.location)
      .member("name", c.name)
      .member("expires_at_ms", c.expires_at_ms)
      .key("file");
  if (c.file.is_null())
    w.null();
  else
    w.json(c.file);
  w.end_object();
  return w.take();
}

std::optional<Checkpoint> read_checkpoint(const fs::path& path) {
  auto value = read_store_json(path);
  if (!value || !value->is_object()) return std::nullopt;
  const auto& v = *value;
  auto text = [&](const char* key) -> const std::string* {
    auto it = v.find(key);
    return it != v.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  auto expires = v.contains("expires_at_ms") ? json::as_u64(v.at("expires_at_ms")) : std::nullopt;
  const auto *binding = text("binding"), *location = text("location"), *name = text("name");
  if (!binding || !location || !name || !expires) return std::nullopt;
  Checkpoint c{*binding, *location, *name, *expires, json::Value(nullptr)};
  if (auto it = v.find("file"); it != v.end() && !it->is_null()) {
    if (!it->is_object()) return std::nullopt;
    c.file = *it;
  }
  return c;
}

std::string checkpoint_binding(const Digest& identity, std::string_view base_address) {
  Sha256 h;
  h.update(std::span<const std::uint8_t>(identity));
  h.update(base_address);
  h.update(std::string_view("gemini-files-v1"));
  return h.finish_hex();
}

ApiResult<void> validate_session_location(std::string_view location, std::string_view base_address) {
  if (location.size() > kMaxLocationBytes) return std::unexpected(malformed_reply_error());
  auto l = parse_absolute_url(location);
  auto b = parse_absolute_url(base_address);
  if (!l || !b) return std::unexpected(malformed_reply_error());
  if (l->scheme != b->scheme || l->host != b->host || l->port != b->port)
    return std::unexpected(malformed_reply_error());
  if (l->has_user || l->has_password || l->has_fragment) return std::unexpected(malformed_reply_error());
  return {};
}

ApiResult<std::string> upload_address(std::string_view base_address) {
  auto b = parse_absolute_url(base_address);
  if (!b) return std::unexpected(malformed_reply_error());
  std::string_view path = b->path;
  while (path.ends_with('/')) path.remove_suffix(1);
  auto url = with_url_path(base_address, "/upload" + std::string(path) + "/files");
  if (!url) return std::unexpected(malformed_reply_error());
  return std::move(*url);
}

ApiResult<json::Value> upload_gemini_file(const Digest& identity, const GeminiUpload& ctx, UploadBody& body) {
  return Uploader(identity, ctx, body).run();
}

}  // namespace quorin::api::cloud
