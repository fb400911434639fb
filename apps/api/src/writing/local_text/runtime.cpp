#include "writing/local_text/runtime.h"

#include <quorin/platform/child_process.h>
#include <quorin/platform/file_io.h>
#include <quorin/platform/threads.h>

#include <charconv>
#include <thread>

#include "lib/http_client.h"
#include "lib/json.h"
#include "lib/uuid.h"
#include "local_stt/managed.h"
#include "writing/local_text/reply_shapes.h"

namespace quorin::api {

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

ApiError worker_unavailable(std::string_view message) {
  return ApiError::transient(ErrorCode::provider_unavailable, std::string(message));
}

constexpr std::string_view kNotStarted = "The local text runtime could not start.";
constexpr std::string_view kWrongProcessor = "The local text runtime did not use the requested processor.";
constexpr std::string_view kInferenceFailed = "Local text inference failed. Your original transcript is retained.";

// The key file lives exactly as long as the run.
struct KeyFile {
  fs::path path;
  ~KeyFile() { platform::remove_file(path); }
};

ApiResult<void> write_key(const fs::path& path, std::string_view key) {
  int fd = platform::open_file(path, platform::open_flags::write | platform::open_flags::create |
                                         platform::open_flags::exclusive | platform::open_flags::no_follow);
  if (fd < 0) return std::unexpected(worker_unavailable("Local worker credential storage is unavailable."));
  auto failed = [&](std::string_view message) {
    platform::close_file(fd);
    return std::unexpected(worker_unavailable(message));
  };
  while (!key.empty()) {
    auto n = platform::write_some(fd, key.data(), key.size());
    if (n <= 0) return failed("Local worker credential could not be written.");
    key.remove_prefix(static_cast<std::size_t>(n));
  }
  if (!platform::sync_file(fd)) return failed("Local worker credential could not be committed.");
  platform::close_file(fd);
  return {};
}

int worker_threads() {
  int n = platform::usable_processors();
  return n <= 0 ? 1 : std::min(n, 8);
}

// Reads the worker's standard error until it ends, keeping the last offload count it reports.
// Only ASCII is looked for, so bytes that are not UTF-8 need no replacing.
void read_offload(platform::LineReader& reader, std::atomic<std::int32_t>& offload) {
  while (auto line = reader.read_line(8192))
    if (auto layers = offloaded_layers(*line)) offload.store(*layers);
}

const json::Value* json_member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool lists_alias(const HttpResponse& reply, const std::string& alias) {
  if (reply.status < 200 || reply.status > 299 || reply.body_failure || reply.body_over_limit) return false;
  auto doc = json::parse_strict(reply.body);
  const auto* data = doc ? json_member(*doc, "data") : nullptr;
  if (!data || !data->is_array()) return false;
  for (const auto& entry : *data) {
    const auto* id = json_member(entry, "id");
    if (id && id->is_string() && id->get_ref<const std::string&>() == alias) return true;
  }
  return false;
}

ApiResult<std::string> read_chat_reply(const Result<HttpResponse, HttpFailure>& sent) {
  if (!sent) return std::unexpected(worker_unavailable(kInferenceFailed));
  if (sent->status < 200 || sent->status > 299)
    return std::unexpected(ApiError::transient(
        sent->status >= 400 && sent->status <= 499 ? ErrorCode::unsupported_capability : ErrorCode::provider_failed,
        "Local text request failed. The model's combined context is 8192 tokens; shorten the processing input or "
        "select another text model."));
  if (sent->body_over_limit) return std::unexpected(local_invalid_output_error());
  if (sent->body_failure) return std::unexpected(worker_unavailable("Local text response was interrupted."));
  auto doc = json::parse_strict(sent->body);
  const auto* choices = doc ? json_member(*doc, "choices") : nullptr;
  if (!choices || !choices->is_array() || choices->size() != 1) return std::unexpected(local_invalid_output_error());
  const auto& choice = (*choices)[0];
  const auto* finish = json_member(choice, "finish_reason");
  const auto* message = json_member(choice, "message");
  const auto* content = message ? json_member(*message, "content") : nullptr;
  if (!finish || *finish != "stop" || !content || !content->is_string())
    return std::unexpected(local_invalid_output_error());
  return content->get<std::string>();
}

class Run {
 public:
  Run(const LocalTextRun& run, const LocalTextTimings& timings, std::stop_token stop)
      : run_(run), timings_(timings), stop_(std::move(stop)) {}

  ~Run() {
    // Stopping: the worker's whole group is killed and reaped, then its log reader ends with its
    // output; the key file goes with the guard.
    if (child_.pid() > 0) {
      child_.terminate();
      child_.wait_for(timings_.stop_wait);
    }
    if (reader_.joinable()) reader_.join();
  }

  ApiResult<std::string> answer(std::string_view system_text, std::string_view user_text) {
    auto port = platform::free_loopback_port();
    if (!port)
      return std::unexpected(worker_unavailable(port.error().text == "bind" ? "No local text-worker port is available."
                                                                            : "Local worker port unavailable."));
    port_ = *port;
    const std::string key = Uuid::generate_v4().str();
    key_file_.path = run_.models_dir / (".quorin-text-key-" + Uuid::generate_v4().str());
    TRY(write_key(key_file_.path, key));
    alias_ = "quorin-" + Uuid::generate_v4().str();

    platform::ChildCommand command;
    command.program = run_.runtime_dir / kTextWorkerProgram;
    command.args = {"--host",
                    "127.0.0.1",
                    "--port",
                    std::to_string(port_),
                    "-m",
                    run_.model_file,
                    "-c",
                    "8192",
                    "-t",
                    std::to_string(worker_threads()),
                    "-ngl",
                    run_.use_gpu ? "999" : "0",
                    "-lv",
                    "4",
                    "--parallel",
                    "1",
                    "--no-webui",
                    "--alias",
                    alias_,
                    "--api-key-file",
                    key_file_.path.filename().string()};
    command.working_dir = run_.models_dir;
    command.env = worker_environment(run_.use_gpu, run_.vulkan_devices);
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(command.program, ec))) return std::unexpected(worker_unavailable(kNotStarted));
    auto spawned = platform::ChildProcess::spawn(command);
    if (!spawned) return std::unexpected(worker_unavailable(kNotStarted));
    child_ = std::move(*spawned);
    child_.close_stdin();
    reader_ = std::thread([this, reader = child_.take_stderr()]() mutable { read_offload(reader, offload_); });

    auto client =
        HttpClient::create({.connect_timeout = timings_.probe_timeout, .request_timeout = timings_.request_timeout});
    if (!client) return std::unexpected(worker_unavailable("Local text client could not initialize."));
    client_ = std::move(*client);
    bearer_ = "Bearer " + key;
    TRY(wait_until_ready());
    return chat(system_text, user_text);
  }

 private:
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The port was free when it was chosen, but any process may have taken it since: nothing is
  // sent until the listener on it is known to be the worker's own. Another holder, or a worker
  // that let go of its listener, ends the run.
  enum class Port { held, not_yet, refused };
  Port worker_holds_port() {
    switch (platform::loopback_listener_holder(child_.pid(), port_)) {
      case platform::ListenerHolder::process:
        owned_ = true;
        return Port::held;
      case platform::ListenerHolder::none:
        return owned_ ? Port::refused : Port::not_yet;
      default:
        return Port::refused;
    }
  }

  ApiResult<void> wait_until_ready() {
    const auto deadline = steady_clock::now() + timings_.load_limit;
    std::optional<steady_clock::time_point> wrong_since;
    for (;;) {
      if (stop_.stop_requested())
        return std::unexpected(
            ApiError::transient(ErrorCode::interrupted, "Text processing was stopped; the original text is retained."));
      if (child_.exited()) return std::unexpected(worker_unavailable("Local text worker exited during model loading."));
      if (steady_clock::now() >= deadline)
        return std::unexpected(worker_unavailable("Local text model loading timed out."));
      const auto port = worker_holds_port();
      // A worker that is exiting lets go of its port before it can be reaped: its descriptors go
      // out of sight when its main thread ends, and it is reaped once its last thread has ended
      // and freed its memory, which a loaded machine can make long.
      if (port == Port::refused)
        return std::unexpected(child_.wait_for(timings_.stop_wait)
                                   ? worker_unavailable("Local text worker exited during model loading.")
                                   : worker_unavailable(kNotStarted));
      if (port == Port::held) {
        HttpRequest probe;
        probe.url = base() + "/v1/models";
        probe.headers.push_back({"authorization", bearer_});
        probe.deadline = steady_clock::now() + timings_.probe_timeout;
        auto reply = client_->send(
            probe, [](unsigned) { return std::uint64_t{1} << 20; }, stop_);
        if (reply && lists_alias(*reply, alias_)) {
          const auto offload = offload_.load();
          if ((offload > 0) == run_.use_gpu) return {};
          if (offload >= 0) return std::unexpected(worker_unavailable(kWrongProcessor));
          if (!wrong_since) wrong_since = steady_clock::now();
          if (steady_clock::now() - *wrong_since >= timings_.processor_grace)
            return std::unexpected(worker_unavailable(kWrongProcessor));
        }
      }
      std::this_thread::sleep_for(timings_.poll);
    }
  }

  ApiResult<std::string> chat(std::string_view system_text, std::string_view user_text) {
    if (worker_holds_port() != Port::held) return std::unexpected(worker_unavailable(kInferenceFailed));
    HttpRequest request;
    request.method = "POST";
    request.url = base() + "/v1/chat/completions";
    request.headers.push_back({"authorization", bearer_});
    request.headers.push_back({"content-type", "application/json"});
    request.body = local_chat_body(alias_, system_text, user_text);
    auto sent = client_->send(
        request, [](unsigned status) { return status >= 200 && status <= 299 ? kMaxLocalReplyBytes : 0; }, stop_);
    return read_chat_reply(sent);
  }

  const LocalTextRun& run_;
  const LocalTextTimings& timings_;
  std::stop_token stop_;
  KeyFile key_file_;
  std::uint16_t port_{0};
  std::string alias_;
  std::string bearer_;
  bool owned_{false};
  platform::ChildProcess child_;
  std::atomic<std::int32_t> offload_{-1};
  std::thread reader_;
  std::shared_ptr<HttpClient> client_;
};

}  // namespace

std::optional<std::int32_t> offloaded_layers(std::string_view line) {
  if (line.find("layers to GPU") == std::string_view::npos) return std::nullopt;
  constexpr std::string_view marker = "offloaded ";
  auto at = line.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = line.substr(at + marker.size());
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto digits = rest.substr(0, slash);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::string local_chat_body(std::string_view alias, std::string_view system_text, std::string_view user_text) {
  json::Writer w;
  w.begin_object()
      .key("json_schema")
      .json(local_output_schema(user_text))
      .member("max_tokens", std::uint64_t{4096})
      .key("messages")
      .begin_array()
      .begin_object()
      .member("content", system_text)
      .member("role", "system")
      .end_object()
      .begin_object()
      .member("content", user_text)
      .member("role", "user")
      .end_object()
      .end_array()
      .member("model", alias)
      .key("response_format")
      .begin_object()
      .member("type", "json_object")
      .end_object()
      .member("temperature", 0)
      .end_object();
  return w.take();
}

WorkerLoad check_local_text_load(const fs::path& runtime_dir, const fs::path& models_dir, const std::string& model_file,
                                 std::stop_token stop, milliseconds limit) {
  platform::ChildCommand command;
  command.program = runtime_dir / kTextWorkerProgram;
  command.args = {"--check-load", "-m", model_file, "-c", "8192", "-t", std::to_string(worker_threads()), "-ngl", "0"};
  command.working_dir = models_dir;
  command.env = platform::restricted_child_environment();
  auto spawned = platform::ChildProcess::spawn(command);
  if (!spawned) return WorkerLoad::not_started;
  auto child = std::move(*spawned);
  child.close_stdin();
  // Its load record is not needed, but must be read for the worker to get on with it.
  std::thread drain([reader = child.take_stderr()]() mutable {
    while (reader.read_line(8192)) {
    }
  });
  const auto deadline = steady_clock::now() + limit;
  auto outcome = WorkerLoad::refused;
  for (;;) {
    if (child.wait_for(milliseconds(100))) {
      outcome = child.exit_code() == 0 ? WorkerLoad::loaded : WorkerLoad::refused;
      break;
    }
    if (stop.stop_requested() || steady_clock::now() >= deadline) {
      outcome = stop.stop_requested() ? WorkerLoad::stopped : WorkerLoad::refused;
      child.terminate();
      child.wait_for(seconds(5));
      break;
    }
  }
  drain.join();
  return outcome;
}

ApiResult<std::string> run_local_text_worker(const LocalTextRun& run, std::string_view system_text,
                                             std::string_view user_text, std::stop_token stop,
                                             const LocalTextTimings& timings) {
  Run worker(run, timings, std::move(stop));
  return worker.answer(system_text, user_text);
}

}  // namespace quorin::api
