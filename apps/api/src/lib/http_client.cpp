#include "lib/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstring>
#include <mutex>

namespace quorin::api {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lower(a) == lower(b);
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool header_text_ok(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// State of one exchange, reached from curl's callbacks.
struct Exchange {
  HttpSink* sink{nullptr};
  const std::function<void(unsigned)>* on_head{nullptr};
  std::stop_token stop;
  HttpBodySource* source{nullptr};
  std::optional<std::string> source_error;
  HttpResponse response;
  bool headers_done{false};
  bool sink_stopped{false};
  const std::string* url{nullptr};
  std::optional<std::string>* redirect{nullptr};  // set when a redirect may be followed
  SteadyTime last_received{std::chrono::steady_clock::now()};
};

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

// Where a redirect leads, when that is an https address.
std::optional<std::string> https_target(const std::string& from, std::string_view location) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  std::string to(location);
  if (!u || to.find('\0') != std::string::npos) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, from.c_str(), 0) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_URL, to.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  if (!scheme || lower(*scheme) != "https") return std::nullopt;
  return url_part(u.get(), CURLUPART_URL);
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  x.last_received = std::chrono::steady_clock::now();
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new reply (an interim 1xx one may come first): start over.
    x.response.headers.clear();
    x.response.content_length.reset();
    x.response.status = 0;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos && line.size() >= sp + 4) {
      unsigned status = 0;
      auto [p, ec] = std::from_chars(line.data() + sp + 1, line.data() + sp + 4, status);
      if (ec == std::errc() && p == line.data() + sp + 4) x.response.status = status;
    }
    return line.size();
  }
  std::string_view t = trim_ows(line);
  if (t.empty()) {
    if (x.response.status < 200) return line.size();
    if (x.redirect && x.response.status >= 300 && x.response.status < 400) {
      if (auto location = x.response.header("location"))
        if ((*x.redirect = https_target(*x.url, *location))) return 0;  // its body is never read
    }
    x.headers_done = true;
    if (*x.on_head) (*x.on_head)(x.response.status);
    if (!x.sink->head(x.response)) {
      x.sink_stopped = true;
      return 0;  // ends the exchange without reading the body
    }
    return line.size();
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();
  std::string name = lower(trim_ows(line.substr(0, colon)));
  std::string_view value = trim_ows(line.substr(colon + 1));
  if (name == "content-length") {
    std::uint64_t n = 0;
    auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec == std::errc() && p == value.data() + value.size()) x.response.content_length = n;
  }
  x.response.headers.emplace_back(std::move(name), std::string(value));
  return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  x.last_received = std::chrono::steady_clock::now();
  std::size_t n = size * count;
  if (!x.sink->piece(std::string_view(data, n))) {
    x.sink_stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

// Keeps a reply's body within the limit of its status.
struct Collector final : HttpSink {
  explicit Collector(const BodyLimit& limit) : limit(limit) {}
  const BodyLimit& limit;
  unsigned status{0};
  std::string body;
  bool over_limit{false};

  std::uint64_t cap() const { return limit ? limit(status) : 0; }
  bool head(const HttpResponse& reply) override {
    status = reply.status;
    over_limit = reply.content_length && *reply.content_length > cap();
    return !over_limit;
  }
  bool piece(std::string_view bytes) override {
    over_limit = body.size() + bytes.size() > cap();
    if (!over_limit) body.append(bytes);
    return !over_limit;
  }
};

std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  auto got = x.source->read(std::span<char>(buffer, size * count));
  if (!got) {
    x.source_error = std::move(got).error();
    return CURL_READFUNC_ABORT;
  }
  return *got;
}

// How a kept-alive connection the peer closed fails a request sent on it (`connects`: the new
// connections the transfer made). curl sends a request again itself where it can start its body
// over, and fails it with SEND_FAIL_REWIND where it cannot.
bool closed_before_reply(CURLcode code, long connects) {
  if (code == CURLE_SEND_FAIL_REWIND) return true;
  return connects == 0 && (code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR || code == CURLE_GOT_NOTHING);
}

bool no_connection(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return true;
    default:
      return false;
  }
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& x = *static_cast<Exchange*>(user);
  return x.stop.stop_requested() ? 1 : 0;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
std::once_flag g_init;
bool g_init_ok = false;

std::unexpected<HttpFailure> fail(HttpFailure::Kind kind, std::string detail) {
  return std::unexpected(HttpFailure{kind, std::move(detail)});
}

// The transfer's time-out: the client's, or less when the request's deadline comes first.
Result<std::optional<std::chrono::milliseconds>, HttpFailure> transfer_timeout(const HttpClientOptions& options,
                                                                               const HttpRequest& request) {
  auto timeout = options.request_timeout;
  if (request.deadline) {
    // A transfer cut short of the deadline would not read as past it to the caller: rounded up,
    // and one more, since libcurl counts the time passed in whole milliseconds that can round up
    // across a second's turn and may end a transfer up to one millisecond before its time-out.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*request.deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail(HttpFailure::Kind::timed_out, "deadline passed");
    left += std::chrono::milliseconds(1);
    if (!timeout || left < *timeout) timeout = left;
  }
  return timeout;
}

using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// The request's header lines as curl takes them.
Result<HeaderList, HttpFailure> header_list(const HttpRequest& request) {
  HeaderList headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) return false;
    (void)headers.release();
    headers.reset(next);
    return true;
  };
  bool has_content_type = false;
  for (const auto& h : request.headers) {
    if (!header_text_ok(h.name) || !header_text_ok(h.value) || h.name.empty())
      return fail(HttpFailure::Kind::failed, "invalid header");
    if (equal_ignoring_case(h.name, "content-type")) has_content_type = true;
    // An empty value needs curl's "name;" form; a plain "name:" would remove the header.
    if (!add_header(h.value.empty() ? h.name + ";" : h.name + ": " + h.value))
      return fail(HttpFailure::Kind::failed, "header list");
  }
  // No "Expect: 100-continue" wait before bodies, and no made-up form content type.
  if (!add_header("Expect:")) return fail(HttpFailure::Kind::failed, "header list");
  if (!has_content_type && !add_header("Content-Type:")) return fail(HttpFailure::Kind::failed, "header list");
  return headers;
}

// Where the transfer goes, how it connects and how long it may take.
void set_connection_options(CURL* e, const HttpClientOptions& options, CURLSH* share, const std::string& url,
                            bool fresh, std::optional<std::chrono::milliseconds> timeout, curl_slist* connect_to) {
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, options.https_only ? "https" : "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  if (!options.system_proxy) {
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  }
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options.ca_file) curl_easy_setopt(e, CURLOPT_CAINFO, options.ca_file->c_str());
  if (connect_to) curl_easy_setopt(e, CURLOPT_CONNECT_TO, connect_to);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_SHARE, share);
  if (fresh) curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  if (timeout) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(timeout->count())));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(options.keepalive.count()));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, static_cast<long>(options.keepalive.count()));
  // Pooled connections stay until the peer closes them.
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, LONG_MAX);
  if (options.receive_buffer) curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(options.receive_buffer));
}

// What the transfer sends, and the callbacks that take the reply into `x`.
void set_request_options(CURL* e, HttpRequest& request, curl_slist* headers, Exchange& x) {
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &x);
  if (request.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    if (request.stream) {
      curl_easy_setopt(e, CURLOPT_READFUNCTION, &on_read);
      curl_easy_setopt(e, CURLOPT_READDATA, &x);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.stream_length));
    } else {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
    }
  }
}

struct TransferEnd {
  CURLcode result{CURLE_OK};
  bool cancelled{false};
  bool idle{false};  // nothing received for the idle time-out
};

// Drives the transfer until it ends, the stop comes or it stays quiet too long.
TransferEnd run_transfer(CURLM* multi, const Exchange& x, std::stop_token stop,
                         std::optional<std::chrono::milliseconds> idle_timeout) {
  TransferEnd end;
  // A stop wakes the wait at once; the progress callback then aborts the transfer.
  std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      end.result = CURLE_FAILED_INIT;
      return end;
    }
    int queued = 0;
    if (CURLMsg* msg = curl_multi_info_read(multi, &queued); msg && msg->msg == CURLMSG_DONE) {
      end.result = msg->data.result;
      return end;
    }
    if (stop.stop_requested()) {
      end.cancelled = true;
      return end;
    }
    if (!running) {
      end.result = CURLE_FAILED_INIT;  // ended without a result: should not happen
      return end;
    }
    auto wait = std::chrono::milliseconds(1000);
    if (idle_timeout) {
      auto quiet =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - x.last_received);
      if (quiet >= *idle_timeout) {
        end.idle = true;
        return end;
      }
      wait = std::min(wait, *idle_timeout - quiet);
    }
    curl_multi_poll(multi, nullptr, 0, std::max(1, static_cast<int>(wait.count())), nullptr);
  }
}

// What the exchange answers once its transfer ended: the reply (with a failure after its headers
// kept in it), or the failure.
Result<HttpResponse, HttpFailure> reply_of(Exchange& x, const TransferEnd& end, bool redirected) {
  if (x.sink_stopped || (end.result == CURLE_OK && !end.idle) || redirected) return std::move(x.response);
  HttpFailure f;
  f.detail = end.idle ? "nothing received in time" : curl_easy_strerror(end.result);
  if (end.idle || end.result == CURLE_OPERATION_TIMEDOUT)
    f.kind = HttpFailure::Kind::timed_out;
  else if (x.source_error) {
    f.kind = HttpFailure::Kind::body_source;
    f.detail = *x.source_error;
  } else if (no_connection(end.result))
    f.kind = HttpFailure::Kind::connecting;
  if (x.headers_done) {
    x.response.body_failure = std::move(f);
    return std::move(x.response);
  }
  return std::unexpected(std::move(f));
}

}  // namespace

// The connection pool, DNS cache and TLS sessions that every exchange of one client shares. It is
// made at the client's first request, with libcurl's own set-up (and OpenSSL's under it): many
// clients are made at start and most send nothing for a long time, or ever.
struct HttpClient::Shared {
  CURLSH* share{nullptr};
  std::once_flag made;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  ~Shared() {
    if (share) curl_share_cleanup(share);
  }
  // The share, or null when libcurl could not be set up.
  CURLSH* open() {
    std::call_once(made, [this] {
      std::call_once(g_init, [] { g_init_ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
      if (!g_init_ok) return;
      CURLSH* s = curl_share_init();
      if (!s) return;
      if (curl_share_setopt(s, CURLSHOPT_LOCKFUNC, &Shared::lock) == CURLSHE_OK &&
          curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, &Shared::unlock) == CURLSHE_OK &&
          curl_share_setopt(s, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
          curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
          curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
          curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK)
        share = s;
      else
        curl_share_cleanup(s);
    });
    return share;
  }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }
};

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  std::string key = lower(name);
  for (const auto& [k, v] : headers)
    if (k == key) return std::string_view(v);
  return std::nullopt;
}

HttpClient::HttpClient(const HttpClientOptions& options, std::unique_ptr<Shared> shared)
    : options_(options), shared_(std::move(shared)) {}

HttpClient::~HttpClient() = default;

Result<std::shared_ptr<HttpClient>, std::string> HttpClient::create(const HttpClientOptions& options) {
  return std::shared_ptr<HttpClient>(new HttpClient(options, std::make_unique<Shared>()));
}

Result<HttpResponse, HttpFailure> HttpClient::send(HttpRequest& request, const BodyLimit& limit,
                                                   std::stop_token stop) const {
  Collector collector(limit);
  auto reply = stream(request, collector, std::move(stop));
  if (reply) {
    reply->body = std::move(collector.body);
    reply->body_over_limit = collector.over_limit;
  }
  return reply;
}

Result<HttpResponse, HttpFailure> HttpClient::stream(HttpRequest& request, HttpSink& sink, std::stop_token stop) const {
  std::string url = request.url;
  for (int hop = 0;; ++hop) {
    std::optional<std::string> redirect;
    bool follow = request.method == "GET" && hop < options_.https_redirects;
    bool stale = false;
    auto reply = exchange(request, url, sink, stop, follow ? &redirect : nullptr, false, stale);
    // Peers close idle kept-alive connections when they choose, also as a request goes out on one:
    // that request goes once more, on a new connection.
    if (stale && (!request.stream || request.stream->rewind()))
      reply = exchange(request, url, sink, stop, follow ? &redirect : nullptr, true, stale);
    if (!reply || !redirect) return reply;
    url = std::move(*redirect);
  }
}

Result<HttpResponse, HttpFailure> HttpClient::exchange(HttpRequest& request, const std::string& url, HttpSink& sink,
                                                       std::stop_token stop, std::optional<std::string>* redirect,
                                                       bool fresh, bool& stale) const {
  if (stop.stop_requested()) return fail(HttpFailure::Kind::cancelled, "cancelled");
  auto timeout = TRY(transfer_timeout(options_, request));
  if (request.method != "GET" && request.method != "POST") return fail(HttpFailure::Kind::failed, "unsupported method");
  CURLSH* share = shared_->open();
  if (!share) return fail(HttpFailure::Kind::failed, "libcurl could not initialize");

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return fail(HttpFailure::Kind::failed, "libcurl handle");
  auto headers = TRY(header_list(request));
  HeaderList connect_to;
  if (options_.connect_to) {
    connect_to.reset(curl_slist_append(nullptr, options_.connect_to->c_str()));
    if (!connect_to) return fail(HttpFailure::Kind::failed, "connect-to list");
  }

  Exchange x;
  x.sink = &sink;
  x.on_head = &request.on_head;
  x.stop = stop;
  x.source = request.stream.get();
  x.url = &url;
  x.redirect = redirect;
  CURL* e = easy.get();
  set_connection_options(e, options_, share, url, fresh, timeout, connect_to.get());
  set_request_options(e, request, headers.get(), x);

  if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) return fail(HttpFailure::Kind::failed, "libcurl multi");
  auto end = run_transfer(multi.get(), x, stop, options_.idle_timeout);
  curl_multi_remove_handle(multi.get(), e);
  long connects = 0;
  curl_easy_getinfo(e, CURLINFO_NUM_CONNECTS, &connects);
  stale =
      !end.cancelled && !end.idle && !x.headers_done && !x.source_error && closed_before_reply(end.result, connects);
  if (stop.stop_requested() && (end.cancelled || end.idle || end.result != CURLE_OK))
    return fail(HttpFailure::Kind::cancelled, "cancelled");
  return reply_of(x, end, redirect && *redirect);
}

std::optional<UrlParts> parse_absolute_url(std::string_view url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return std::nullopt;
  std::string text(url);
  if (text.find('\0') != std::string::npos) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  UrlParts p;
  auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  auto host = url_part(u.get(), CURLUPART_HOST);
  auto port = url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  p.scheme = lower(*scheme);
  p.host = lower(*host);
  p.port = *port;
  p.path = url_part(u.get(), CURLUPART_PATH).value_or("/");
  p.query = url_part(u.get(), CURLUPART_QUERY);
  p.has_user = url_part(u.get(), CURLUPART_USER).has_value();
  p.has_password = url_part(u.get(), CURLUPART_PASSWORD).has_value();
  p.has_fragment = url_part(u.get(), CURLUPART_FRAGMENT).has_value();
  return p;
}

std::optional<std::string> with_url_path(std::string_view url, std::string_view path) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return std::nullopt;
  std::string text(url), p(path);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_PATH, p.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return url_part(u.get(), CURLUPART_URL);
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  // Dotted IPv4 in 127.0.0.0/8.
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  std::size_t i = 0;
  while (i <= host.size()) {
    std::size_t dot = host.find('.', i);
    std::string_view piece = host.substr(i, dot == std::string_view::npos ? std::string_view::npos : dot - i);
    unsigned v = 0;
    auto [p, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
    if (piece.empty() || ec != std::errc() || p != piece.data() + piece.size() || v > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    i = dot + 1;
  }
  return parts == 4;
}

}  // namespace quorin::api
