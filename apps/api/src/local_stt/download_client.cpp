#include "local_stt/download_client.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>
#include <vector>

#include "lib/http_client.h"

namespace quorin::api {

namespace {

struct Exchange {
  DownloadSink* sink{nullptr};
  std::stop_token cancel;
  std::chrono::milliseconds stall{};
  std::chrono::steady_clock::time_point last_data;
  DownloadHead head;
  std::optional<std::string> location;
  bool redirect{false};
  bool head_sent{false};
  bool sink_stopped{false};
  bool canceled{false};
  bool stalled{false};
};

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new reply (after a redirect or an interim status) starts its head afresh.
    x->head = {};
    x->location.reset();
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      unsigned status = 0;
      std::from_chars(line.data() + sp + 1, line.data() + line.size(), status);
      x->head.status = status;
    }
    return size * count;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  auto name = lower(trim(line.substr(0, colon)));
  auto value = trim(line.substr(colon + 1));
  if (name == "content-length") {
    std::uint64_t n = 0;
    auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec == std::errc() && p == value.data() + value.size()) x->head.content_length = n;
  } else if (name == "content-range") {
    x->head.content_range = std::string(value);
  } else if (name == "location") {
    x->location = std::string(value);
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  if (!x->head_sent) {
    if (x->head.status >= 300 && x->head.status < 400 && x->location) {
      x->redirect = true;
      return 0;
    }
    x->head_sent = true;
    if (!x->sink->head(x->head)) {
      x->sink_stopped = true;
      return 0;
    }
  }
  x->last_data = std::chrono::steady_clock::now();
  if (!x->sink->piece(std::string_view(data, size * count))) {
    x->sink_stopped = true;
    return 0;
  }
  return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* x = static_cast<Exchange*>(user);
  if (x->cancel.stop_requested()) {
    x->canceled = true;
    return 1;
  }
  if (std::chrono::steady_clock::now() - x->last_data > x->stall) {
    x->stalled = true;
    return 1;
  }
  return 0;
}

}  // namespace

DownloadResult download_get(const std::string& url, std::optional<std::uint64_t> range_from, DownloadSink& sink,
                            std::stop_token cancel, std::chrono::milliseconds stall,
                            std::chrono::milliseconds connect_timeout) {
  std::string current = url;
  for (int hop = 0;; ++hop) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return {DownloadEnd::unreachable, std::nullopt};
    Exchange x;
    x.sink = &sink;
    x.cancel = cancel;
    x.stall = stall;
    x.last_data = std::chrono::steady_clock::now();
    std::string range = range_from ? "bytes=" + std::to_string(*range_from) + "-" : std::string();
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, current.c_str());
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    if (range_from) curl_easy_setopt(c, CURLOPT_RANGE, range.c_str() + 6);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &x);
    // A redirect is decided when its head is complete; its body is never handed on.
    auto result = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    x.head.status = static_cast<unsigned>(status);

    bool is_redirect = status >= 300 && status < 400 && x.location;
    if (result == CURLE_OK || x.redirect) {
      if (is_redirect && hop < 4) {
        char* next = nullptr;
        curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
        auto parts = next ? parse_absolute_url(next) : std::nullopt;
        if (parts && parts->scheme == "https") {
          current = next;
          continue;
        }
      }
      if (!x.head_sent) {
        x.head_sent = true;
        if (!sink.head(x.head)) return {DownloadEnd::stopped_by_sink, x.head};
      }
      return {DownloadEnd::complete, x.head};
    }
    if (x.canceled) return {DownloadEnd::canceled, x.head_sent ? std::optional(x.head) : std::nullopt};
    if (x.sink_stopped) return {DownloadEnd::stopped_by_sink, x.head};
    if (!x.head_sent && status == 0) return {DownloadEnd::unreachable, std::nullopt};
    if (x.stalled) return {DownloadEnd::stalled, x.head};
    return {DownloadEnd::interrupted, x.head};
  }
}

}  // namespace quorin::api
