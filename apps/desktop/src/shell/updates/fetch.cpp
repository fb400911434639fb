#include "shell/updates/fetch.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <new>

#include "lib/crypto.h"

namespace quorin::desktop {

namespace {

using update_security::TransportFailure;

struct Transfer {
  const FetchOptions* options{nullptr};
  long status{0};
  bool headers_done{false};
  std::optional<std::string> failure;  // set by a callback that stopped the transfer
  bool cancelled{false};
  bool deadline_passed{false};
  std::optional<std::uint64_t> declared;
  std::string body;
  std::uint64_t received{0};
  bool reserved{false};
};

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new reply (an interim 1xx one may come first).
    t.declared.reset();
    t.status = 0;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos)
      for (std::size_t i = sp + 1; i < line.size() && i < sp + 4 && line[i] >= '0' && line[i] <= '9'; ++i)
        t.status = t.status * 10 + (line[i] - '0');
    return line.size();
  }
  if (line == "\r\n" || line == "\n") {
    if (t.status >= 100 && t.status < 200) return line.size();
    t.headers_done = true;
    if (t.status != 200) {
      t.failure = update_security::update_http_error(static_cast<unsigned>(t.status));
      return 0;
    }
    if (t.declared && *t.declared > t.options->limit) {
      t.failure = std::string(kOverLimit);
      return 0;
    }
    return line.size();
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos && lower(line.substr(0, colon)) == "content-length") {
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
      value.remove_suffix(1);
    std::uint64_t n = 0;
    bool digits = !value.empty();
    for (char c : value) {
      if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) {
        digits = false;
        break;
      }
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (digits) t.declared = n;
  }
  return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t n = size * count;
  const auto limit = t.options->limit;
  std::uint64_t room = t.received > limit ? 0 : limit - t.received;
  if (n > room) {
    t.failure = std::string(kOverLimit);
    return CURL_WRITEFUNC_ERROR;
  }
  try {
    // One reservation for the whole body: the declared length or, without one, the limit (which
    // is the signed size for an artifact), whichever is smaller. Growing by each chunk's missing
    // room instead would copy the body over and over.
    if (!t.reserved) {
      t.body.reserve(static_cast<std::size_t>(t.declared ? std::min(*t.declared, limit) : limit));
      t.reserved = true;
    }
    t.body.append(data, n);
  } catch (const std::bad_alloc&) {
    t.failure = std::string(kNoMemory);
    return CURL_WRITEFUNC_ERROR;
  } catch (const std::length_error&) {
    t.failure = std::string(kNoMemory);
    return CURL_WRITEFUNC_ERROR;
  }
  t.received += n;
  if (t.options->progress) t.options->progress(t.received);
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.options->cancel.stop_requested()) {
    t.cancelled = true;
    return 1;
  }
  if (t.options->deadline && std::chrono::steady_clock::now() >= *t.options->deadline) {
    t.deadline_passed = true;
    return 1;
  }
  return 0;
}

TransportFailure transport_kind(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return TransportFailure::timed_out;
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
      return TransportFailure::connecting;
    default:
      return TransportFailure::other;
  }
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

update_security::Checked<std::string> fetch_update_body(const UpdateClient& client,
                                                        const update_security::UpdateUrl& address,
                                                        const FetchOptions& options) {
  static std::once_flag init;
  static bool init_ok = false;
  std::call_once(init, [] { init_ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  if (options.cancel.stop_requested()) return std::unexpected(std::string(kDownloadCanceled));
  std::unique_ptr<CURL, EasyDeleter> easy(init_ok ? curl_easy_init() : nullptr);
  if (!easy) return std::unexpected(update_security::not_authenticated());
  std::unique_ptr<curl_slist, ListDeleter> connect_to;
  if (client.connect_to) connect_to.reset(curl_slist_append(nullptr, client.connect_to->c_str()));

  Transfer t;
  t.options = &options;
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, address.text.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (client.ca_file) curl_easy_setopt(e, CURLOPT_CAINFO, client.ca_file->c_str());
  if (connect_to) curl_easy_setopt(e, CURLOPT_CONNECT_TO, connect_to.get());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(client.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(client.request_timeout.count() * 1000));
  // Between reads: less than a byte a second for the read time-out ends the transfer.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(client.read_timeout.count()));
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024);

  CURLcode code = curl_easy_perform(e);
  // A cancellation wins, even over a transfer that finished at the same moment.
  if (t.cancelled || options.cancel.stop_requested()) return std::unexpected(std::string(kDownloadCanceled));
  if (t.deadline_passed) return std::unexpected(std::string(kCheckTimedOut));
  if (t.failure) return std::unexpected(std::move(*t.failure));
  if (code == CURLE_OK) {
    if (t.status != 200) return std::unexpected(update_security::update_http_error(static_cast<unsigned>(t.status)));
    return std::move(t.body);
  }
  if (t.headers_done) return std::unexpected(std::string(kInterrupted));
  return std::unexpected(update_security::update_transport_error(transport_kind(code), client.approved_host));
}

update_security::Checked<void> verify_downloaded_artifact(const update_security::Manifest& manifest,
                                                          std::string_view bytes) {
  if (bytes.size() != manifest.size || sha256_hex(bytes) != manifest.sha256)
    return std::unexpected(std::string("The downloaded artifact does not match its signed release metadata."));
  return {};
}

}  // namespace quorin::desktop
