#include "local_stt/download_client.h"

#include "lib/http_client.h"

namespace quorin::api {

namespace {

// Hands the head on with the first piece of the body (or at the end of an empty one), so a reply
// that breaks off before any byte leaves the partial file as it was.
struct Relay final : HttpSink {
  explicit Relay(DownloadSink& sink) : sink(sink) {}
  DownloadSink& sink;
  DownloadHead head_;
  bool head_sent{false};
  bool stopped{false};

  bool send_head() {
    head_sent = true;
    stopped = !sink.head(head_);
    return !stopped;
  }
  bool head(const HttpResponse& reply) override {
    head_.status = reply.status;
    head_.content_length = reply.content_length;
    if (auto range = reply.header("content-range")) head_.content_range = std::string(*range);
    return true;
  }
  bool piece(std::string_view bytes) override {
    if (!head_sent && !send_head()) return false;
    stopped = !sink.piece(bytes);
    return !stopped;
  }
};

}  // namespace

DownloadResult download_get(const std::string& url, std::optional<std::uint64_t> range_from, DownloadSink& sink,
                            std::stop_token cancel, std::chrono::milliseconds stall,
                            std::chrono::milliseconds connect_timeout) {
  HttpClientOptions options;
  options.connect_timeout = connect_timeout;
  options.idle_timeout = stall;
  options.https_redirects = 4;
  options.system_proxy = true;
  auto client = HttpClient::create(options);
  if (!client) return {DownloadEnd::unreachable, std::nullopt};
  HttpRequest request;
  request.url = url;
  if (range_from) request.headers.push_back({"Range", "bytes=" + std::to_string(*range_from) + "-"});
  Relay relay(sink);
  auto reply = (*client)->stream(request, relay, cancel);
  auto head = [&] { return relay.head_sent ? std::optional(relay.head_) : std::nullopt; };
  if (!reply) {
    if (reply.error().kind == HttpFailure::Kind::cancelled) return {DownloadEnd::canceled, head()};
    return {DownloadEnd::unreachable, std::nullopt};
  }
  if (relay.stopped) return {DownloadEnd::stopped_by_sink, relay.head_};
  if (auto& failure = reply->body_failure) {
    if (failure->kind == HttpFailure::Kind::cancelled) return {DownloadEnd::canceled, head()};
    return {failure->kind == HttpFailure::Kind::timed_out ? DownloadEnd::stalled : DownloadEnd::interrupted,
            relay.head_};
  }
  if (!relay.head_sent && !relay.send_head()) return {DownloadEnd::stopped_by_sink, relay.head_};
  return {DownloadEnd::complete, relay.head_};
}

}  // namespace quorin::api
