#include "cloud_fake.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "lib/api_error.h"
#include "lib/crypto.h"
#include "lib/json.h"
#include "lib/uuid.h"
#include "loopback_server.h"
#include "recordings/multipart.h"

namespace quorin::fakes {

namespace api = quorin::api;
namespace json = quorin::json;

namespace {

constexpr std::uint64_t kMaxBody = 64ull << 20;

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

Endpoint classify(const api::Request& r) {
  auto path = r.path();
  bool post = r.method == api::http::verb::post;
  if (post && path == "/v1/audio/transcriptions") return Endpoint::openai_transcription;
  if (post && path == "/v1/stt") return Endpoint::xai_stt;
  if (post && path.starts_with("/v1beta/models/") && path.ends_with(":generateContent"))
    return Endpoint::gemini_generate;
  if (post && path == "/upload/v1beta/files")
    return r.query().empty() ? Endpoint::gemini_upload_start : Endpoint::gemini_upload_session;
  if (r.method == api::http::verb::get && path.starts_with("/v1beta/files/")) return Endpoint::gemini_file;
  if (r.method == api::http::verb::get && (path == "/v1/models" || path == "/v1beta/models" || path == "/api/v1/key"))
    return Endpoint::key_check;
  return Endpoint::unknown;
}

std::vector<FormField> parse_form(const std::string& content_type, const std::string& body) {
  std::vector<FormField> fields;
  auto boundary = api::MultipartReader::boundary_of(content_type);
  if (!boundary) return fields;
  api::MemoryBody source(body);
  api::MultipartReader reader(source, *boundary);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    auto part = reader.next_part(deadline);
    if (!part || !*part) break;
    FormField f{(*part)->name, (*part)->filename, (*part)->content_type, {}};
    char buf[65536];
    for (;;) {
      auto n = reader.read(buf, deadline);
      if (!n || *n == 0) break;
      f.value.append(buf, *n);
    }
    fields.push_back(std::move(f));
  }
  return fields;
}

api::Response reply_json(unsigned status, std::string body) { return api::json_response(std::move(body), status); }

std::string query_value(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    if (pair.starts_with(std::string(key) + "=")) return std::string(pair.substr(key.size() + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

}  // namespace

std::string RecordedRequest::header(std::string_view name) const {
  auto key = lower(name);
  for (const auto& [k, v] : headers)
    if (k == key) return v;
  return {};
}

bool RecordedRequest::has_header(std::string_view name) const {
  auto key = lower(name);
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return h.first == key; });
}

std::string CloudFake::openai_error(std::string_view message, std::string_view type, std::string_view code) {
  return json::Value{{"error", {{"message", message}, {"type", type}, {"param", nullptr}, {"code", code}}}}.dump();
}

std::string CloudFake::gemini_error(unsigned code, std::string_view status, std::string_view reason) {
  json::Value detail = {
      {"@type", "type.googleapis.com/google.rpc.ErrorInfo"}, {"reason", reason}, {"domain", "googleapis.com"}};
  return json::Value{
      {"error",
       {{"code", code}, {"message", "Request failed."}, {"status", status}, {"details", json::Value::array({detail})}}}}
      .dump();
}

struct CloudFake::State {
  struct Session {
    std::string name, key, mime;
    std::uint64_t total{0};
    std::uint64_t received{0};
    std::string data;  // until finalized
    bool final{false};
  };
  struct File {
    std::string key, mime, hash;
    std::uint64_t size{0};
    std::vector<std::string> states;
    std::size_t looks{0};
  };

  mutable std::mutex m;
  std::condition_variable cv;
  bool stopping{false};
  std::map<Endpoint, std::deque<Scripted>> scripts;
  std::string transcript{"Hello from the fake."};
  std::vector<std::string> keys;
  std::vector<std::string> file_states{"ACTIVE"};
  std::vector<RecordedRequest> log;
  std::vector<std::string> commands;
  std::map<std::string, Session> sessions;  // by upload id
  std::map<std::string, File> files;        // by name
  std::uint16_t port{0};
  std::unique_ptr<tools::LoopbackServer> server;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }

  // Waits for the script's delay or hang; false when the fake is stopping.
  bool pause(const Scripted& s) {
    std::unique_lock l(m);
    if (s.hang) {
      cv.wait(l, [&] { return stopping; });
      return false;
    }
    if (s.delay.count() > 0) cv.wait_for(l, s.delay, [&] { return stopping; });
    return !stopping;
  }

  bool key_ok(const std::string& key) const {
    return !key.empty() && (keys.empty() || std::find(keys.begin(), keys.end(), key) != keys.end());
  }

  // The file resource; each look moves the file on to its next state.
  json::Value resource(const std::string& name, File& f) {
    std::size_t i = std::min(f.looks++, f.states.size() - 1);
    return {{"name", name},
            {"displayName", "Quorin dictation"},
            {"mimeType", f.mime},
            {"sizeBytes", std::to_string(f.size)},
            {"uri", origin() + "/v1beta/" + name},
            {"state", f.states[i]},
            {"sha256Hash", f.hash}};
  }

  api::Response handle(api::Request& request) {
    Endpoint endpoint = classify(request);
    RecordedRequest rec;
    rec.endpoint = endpoint;
    rec.method = std::string(api::http::to_string(request.method));
    rec.target = request.target;
    for (const auto& f : request.headers) rec.headers.emplace_back(lower(f.name_string()), std::string(f.value()));
    auto body = api::read_body(request, kMaxBody);
    if (!body) return reply_json(400, openai_error("unreadable body", "invalid_request_error", "bad_body"));
    rec.body = std::move(*body);
    if (lower(rec.header("content-type")).starts_with("multipart/form-data"))
      rec.fields = parse_form(rec.header("content-type"), rec.body);

    std::optional<Scripted> script;
    {
      std::lock_guard l(m);
      log.push_back(rec);
      if (endpoint == Endpoint::gemini_upload_session) commands.push_back(rec.header("x-goog-upload-command"));
      auto& queue = scripts[endpoint];
      if (!queue.empty()) {
        script = std::move(queue.front());
        queue.pop_front();
      }
    }
    if (script) {
      if (!pause(*script)) return api::Response(503, "stopping");
      if (script->status != 0) {
        api::Response r = reply_json(script->status, script->body);
        for (const auto& [k, v] : script->headers) r.set_header(k, v);
        return r;
      }
    }
    api::Response r = serve(endpoint, request, rec);
    if (script)
      for (const auto& [k, v] : script->headers) r.set_header(k, v);
    return r;
  }

  api::Response serve(Endpoint endpoint, api::Request& request, const RecordedRequest& rec) {
    std::lock_guard l(m);
    switch (endpoint) {
      case Endpoint::openai_transcription:
      case Endpoint::xai_stt: {
        std::string auth = rec.header("authorization");
        std::string key = auth.starts_with("Bearer ") ? auth.substr(7) : std::string();
        if (!key_ok(key))
          return reply_json(401,
                            openai_error("Incorrect API key provided.", "invalid_request_error", "invalid_api_key"));
        bool has_file =
            std::any_of(rec.fields.begin(), rec.fields.end(), [](const FormField& f) { return f.name == "file"; });
        bool has_model =
            std::any_of(rec.fields.begin(), rec.fields.end(), [](const FormField& f) { return f.name == "model"; });
        if (!has_file || !has_model)
          return reply_json(400, openai_error("file and model are required", "invalid_request_error", "missing_field"));
        json::Value reply = {{"text", transcript}};
        if (endpoint == Endpoint::xai_stt) reply["language"] = "en";
        return reply_json(200, reply.dump());
      }
      case Endpoint::gemini_generate: {
        std::string key = rec.header("x-goog-api-key");
        if (!key_ok(key)) return reply_json(400, gemini_error(400, "INVALID_ARGUMENT", "API_KEY_INVALID"));
        auto doc = json::parse_strict(rec.body);
        if (!doc) return reply_json(400, gemini_error(400, "INVALID_ARGUMENT", "BAD_JSON"));
        json::Value::json_pointer uri_at("/contents/0/parts/1/fileData/fileUri");
        if (doc->contains(uri_at)) {
          std::string uri = doc->at(uri_at).is_string() ? doc->at(uri_at).get<std::string>() : std::string();
          std::string prefix = origin() + "/v1beta/";
          auto it = uri.starts_with(prefix) ? files.find(uri.substr(prefix.size())) : files.end();
          if (it == files.end()) return reply_json(400, gemini_error(400, "INVALID_ARGUMENT", "FILE_NOT_FOUND"));
          if (it->second.key != key)
            return reply_json(403, gemini_error(403, "PERMISSION_DENIED", "FILE_ACCESS_DENIED"));
        }
        std::string model(request.path().substr(15));
        model = model.substr(0, model.find(':'));
        json::Value reply = {
            {"candidates",
             json::Value::array(
                 {{{"content", {{"parts", json::Value::array({{{"text", transcript}}})}, {"role", "model"}}},
                   {"finishReason", "STOP"},
                   {"index", 0}}})},
            {"modelVersion", model}};
        return reply_json(200, reply.dump());
      }
      case Endpoint::gemini_upload_start: {
        std::string key = rec.header("x-goog-api-key");
        if (!key_ok(key)) return reply_json(400, gemini_error(400, "INVALID_ARGUMENT", "API_KEY_INVALID"));
        if (rec.header("x-goog-upload-protocol") != "resumable" || rec.header("x-goog-upload-command") != "start")
          return reply_json(400, gemini_error(400, "INVALID_ARGUMENT", "BAD_UPLOAD_START"));
        Session s;
        s.key = key;
        s.mime = rec.header("x-goog-upload-header-content-type");
        s.total = std::strtoull(rec.header("x-goog-upload-header-content-length").c_str(), nullptr, 10);
        auto doc = json::parse_strict(rec.body);
        json::Value::json_pointer name_at("/file/name");
        s.name = doc && doc->contains(name_at) && doc->at(name_at).is_string() ? doc->at(name_at).get<std::string>()
                                                                               : "files/" + Uuid::generate_v4().str();
        std::string id = Uuid::generate_v4().str();
        sessions[id] = std::move(s);
        api::Response r(200);
        r.set_header("X-Goog-Upload-URL",
                     origin() + "/upload/v1beta/files?upload_id=" + id + "&upload_protocol=resumable");
        r.set_header("X-Goog-Upload-Status", "active");
        return r;
      }
      case Endpoint::gemini_upload_session:
        return session(request, rec);
      case Endpoint::gemini_file: {
        std::string name(request.path().substr(8));
        auto it = files.find(name);
        if (it == files.end()) return reply_json(404, gemini_error(404, "NOT_FOUND", "FILE_NOT_FOUND"));
        if (it->second.key != rec.header("x-goog-api-key"))
          return reply_json(403, gemini_error(403, "PERMISSION_DENIED", "FILE_ACCESS_DENIED"));
        return reply_json(200, resource(name, it->second).dump());
      }
      case Endpoint::key_check: {
        if (request.path() == "/v1beta/models") {
          if (!key_ok(rec.header("x-goog-api-key")))
            return reply_json(400, gemini_error(400, "INVALID_ARGUMENT", "API_KEY_INVALID"));
          return reply_json(200, R"({"models":[]})");
        }
        std::string auth = rec.header("authorization");
        if (!key_ok(auth.starts_with("Bearer ") ? auth.substr(7) : std::string()))
          return reply_json(401,
                            openai_error("Incorrect API key provided.", "invalid_request_error", "invalid_api_key"));
        return reply_json(200, request.path() == "/api/v1/key" ? R"({"data":{"label":"key"}})" : R"({"data":[]})");
      }
      case Endpoint::unknown:
        break;
    }
    return reply_json(404, gemini_error(404, "NOT_FOUND", "UNKNOWN_PATH"));
  }

  api::Response session(api::Request& request, const RecordedRequest& rec) {
    auto it = sessions.find(query_value(request.query(), "upload_id"));
    if (it == sessions.end()) return reply_json(404, gemini_error(404, "NOT_FOUND", "NO_SESSION"));
    Session& s = it->second;
    if (s.key != rec.header("x-goog-api-key"))
      return reply_json(403, gemini_error(403, "PERMISSION_DENIED", "NOT_OWNER"));
    std::string command = rec.header("x-goog-upload-command");
    auto status_reply = [&](unsigned status) {
      api::Response r(status);
      r.set_header("X-Goog-Upload-Status", s.final ? "final" : "active");
      return r;
    };
    if (command == "query") {
      api::Response r = status_reply(200);
      r.set_header("X-Goog-Upload-Size-Received", std::to_string(s.received));
      return r;
    }
    bool upload = command == "upload" || command == "upload, finalize";
    bool finalize = command == "finalize" || command == "upload, finalize";
    if (!upload && !finalize) return reply_json(400, gemini_error(400, "INVALID_ARGUMENT", "BAD_COMMAND"));
    if (s.final) return reply_json(400, gemini_error(400, "FAILED_PRECONDITION", "ALREADY_FINAL"));
    if (std::to_string(s.received) != rec.header("x-goog-upload-offset"))
      return reply_json(400, gemini_error(400, "INVALID_ARGUMENT", "BAD_OFFSET"));
    if (upload) {
      if (s.received + rec.body.size() > s.total)
        return reply_json(400, gemini_error(400, "INVALID_ARGUMENT", "TOO_LONG"));
      s.data += rec.body;
      s.received += rec.body.size();
    }
    if (!finalize) return status_reply(200);
    if (s.received != s.total) return reply_json(400, gemini_error(400, "INVALID_ARGUMENT", "INCOMPLETE"));
    s.final = true;
    Sha256 h;
    h.update(s.data);
    auto digest = h.finish();
    File f{s.key,
           s.mime,
           base64_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())),
           s.total,
           file_states,
           0};
    std::string().swap(s.data);
    auto& stored = files[s.name] = std::move(f);
    api::Response r = reply_json(200, json::Value{{"file", resource(s.name, stored)}}.dump());
    r.set_header("X-Goog-Upload-Status", "final");
    return r;
  }
};

CloudFake::CloudFake(std::uint16_t port) : state_(std::make_unique<State>()) {
  state_->server = std::make_unique<tools::LoopbackServer>([s = state_.get()](api::Request& r) { return s->handle(r); },
                                                           std::nullopt, port);
  state_->port = state_->server->port();
  state_->server->start();
}

CloudFake::~CloudFake() {
  {
    std::lock_guard l(state_->m);
    state_->stopping = true;
  }
  state_->cv.notify_all();
  state_->server->stop();
}

std::uint16_t CloudFake::port() const { return state_->port; }
std::string CloudFake::origin() const { return state_->origin(); }

void CloudFake::script(Endpoint endpoint, Scripted reply) {
  std::lock_guard l(state_->m);
  state_->scripts[endpoint].push_back(std::move(reply));
}

void CloudFake::set_transcript(std::string text) {
  std::lock_guard l(state_->m);
  state_->transcript = std::move(text);
}

void CloudFake::accept_keys(std::vector<std::string> keys) {
  std::lock_guard l(state_->m);
  state_->keys = std::move(keys);
}

void CloudFake::set_file_states(std::vector<std::string> states) {
  std::lock_guard l(state_->m);
  if (!states.empty()) state_->file_states = std::move(states);
}

void CloudFake::forget_file(const std::string& name) {
  std::lock_guard l(state_->m);
  state_->files.erase(name);
}

std::vector<RecordedRequest> CloudFake::requests() const {
  std::lock_guard l(state_->m);
  return state_->log;
}

std::vector<RecordedRequest> CloudFake::requests(Endpoint endpoint) const {
  std::lock_guard l(state_->m);
  std::vector<RecordedRequest> out;
  for (const auto& r : state_->log)
    if (r.endpoint == endpoint) out.push_back(r);
  return out;
}

std::size_t CloudFake::count(Endpoint endpoint) const {
  std::lock_guard l(state_->m);
  return static_cast<std::size_t>(std::count_if(state_->log.begin(), state_->log.end(),
                                                [&](const RecordedRequest& r) { return r.endpoint == endpoint; }));
}

std::vector<std::string> CloudFake::session_commands() const {
  std::lock_guard l(state_->m);
  return state_->commands;
}

std::size_t CloudFake::file_count() const {
  std::lock_guard l(state_->m);
  return state_->files.size();
}

}  // namespace quorin::fakes
