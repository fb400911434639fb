#pragma once
// The program's one HTTP client (libcurl). Each request runs on the caller's thread with a
// time-out and a stop token; bodies can be streamed from a producer; replies are read up to a
// limit chosen by their status, or handed piece by piece to a sink. TLS is always verified,
// redirects are not followed and no proxy is used unless the client's options say so, and
// HTTP/1.1 keeps credential headers out of any compression table.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/http.h"
#include "lib/result.h"

namespace quorin::api {

// A request body produced piece by piece while it is sent.
class HttpBodySource {
 public:
  virtual ~HttpBodySource() = default;
  // Fills `out` with the next bytes; 0 at the end. An error text fails the request.
  virtual Result<std::size_t, std::string> read(std::span<char> out) = 0;
  // Starts again from the first byte, for sending the body again on a fresh connection when the
  // kept-alive one it went on was closed; false when it cannot.
  virtual bool rewind() { return false; }
};

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method{"GET"};  // GET or POST
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;                        // sent when `stream` is null (POST only)
  std::unique_ptr<HttpBodySource> stream;  // sent as exactly `stream_length` bytes
  std::uint64_t stream_length{0};
  std::optional<SteadyTime> deadline;            // ends the exchange sooner than the client's time-out
  std::function<void(unsigned status)> on_head;  // called once the final reply head has arrived
};

struct HttpFailure {
  // `connecting`: no connection was made (name, connection, TLS or a refused scheme).
  enum class Kind { timed_out, cancelled, body_source, connecting, failed };
  Kind kind{Kind::failed};
  std::string detail;  // a diagnostic of the transport; never carries headers or bodies
};

struct HttpResponse {
  unsigned status{0};
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in order
  std::optional<std::uint64_t> content_length;
  std::string body;                         // what was read, within the limit
  bool body_over_limit{false};              // announced or sent more than the limit: reading stopped
  std::optional<HttpFailure> body_failure;  // the exchange failed after the headers arrived

  // The first header of that name (any case); nullopt when absent.
  std::optional<std::string_view> header(std::string_view name) const;
};

// How many body bytes to keep for a reply status.
using BodyLimit = std::function<std::uint64_t(unsigned status)>;

// Takes a reply while it arrives, instead of the client collecting its body.
class HttpSink {
 public:
  virtual ~HttpSink() = default;
  // The final reply's status, headers and announced length; false ends the exchange there.
  virtual bool head(const HttpResponse& reply) = 0;
  // The next piece of the body; false ends the exchange.
  virtual bool piece(std::string_view bytes) = 0;
};

struct HttpClientOptions {
  std::chrono::milliseconds connect_timeout{15'000};
  std::optional<std::chrono::milliseconds> request_timeout{};  // sending and receiving everything
  std::optional<std::chrono::milliseconds> idle_timeout{};     // nothing received for this long: timed out
  std::chrono::seconds keepalive{45};
  bool https_only{false};
  int https_redirects{0};                   // redirects of a GET followed, each only to https; any other is the answer
  bool system_proxy{false};                 // the environment's proxy settings instead of none
  std::optional<std::string> ca_file{};     // trust roots other than the system's
  std::optional<std::string> connect_to{};  // libcurl's "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT"
  std::size_t receive_buffer{0};            // libcurl's own size when 0
};

class HttpClient {
 public:
  static Result<std::shared_ptr<HttpClient>, std::string> create(const HttpClientOptions& options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends one request and waits for its reply. A failure before the reply's headers is the
  // error; a failure while reading the body is kept in `body_failure`. The request's stream is
  // consumed.
  Result<HttpResponse, HttpFailure> send(HttpRequest& request, const BodyLimit& limit, std::stop_token stop) const;
  // The same, with the body handed to `sink` (the reply's `body` stays empty). A sink that ends
  // the exchange makes no failure: the reply is what arrived until then.
  Result<HttpResponse, HttpFailure> stream(HttpRequest& request, HttpSink& sink, std::stop_token stop) const;

 private:
  struct Shared;
  explicit HttpClient(const HttpClientOptions& options, std::unique_ptr<Shared> shared);
  // `fresh`: on a new connection. `stale` tells that the request failed on a kept-alive connection
  // that was closed before any reply came, and so may go again.
  Result<HttpResponse, HttpFailure> exchange(HttpRequest& request, const std::string& url, HttpSink& sink,
                                             std::stop_token stop, std::optional<std::string>* redirect, bool fresh,
                                             bool& stale) const;
  HttpClientOptions options_;
  std::unique_ptr<Shared> shared_;
};

// The parts of an absolute URL (the default port filled in).
struct UrlParts {
  std::string scheme;
  std::string host;  // lower-cased
  std::string port;
  std::string path;
  std::optional<std::string> query;
  bool has_user{false};
  bool has_password{false};
  bool has_fragment{false};
};

std::optional<UrlParts> parse_absolute_url(std::string_view url);
// The URL with its path replaced; nullopt when either does not parse.
std::optional<std::string> with_url_path(std::string_view url, std::string_view path);
// 127.0.0.0/8, ::1 or "localhost".
bool is_loopback_host(std::string_view host);

}  // namespace quorin::api
