#include "shell/updates/fetch.h"

#include <curl/curl.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "lib/crypto.h"
#include "lib/result.h"
#include "quorin/platform/memory.h"

namespace quorin::desktop {

namespace {

using update_security::TransportFailure;

// Hands the body, in order, to a sink on a thread of its own while the transfer goes on, so the
// work on the bytes is done by the time the last one arrives. The body is reserved once, so the
// bytes already appended stay in place while the sink reads them; only a growth past the
// reservation waits until the sink is between two reads.
class Follower {
 public:
  explicit Follower(std::function<void(std::string_view)> sink) : sink_(std::move(sink)) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // No second thread: the sink reads each chunk as it is appended.
    }
  }
  ~Follower() { stop(false); }
  Follower(const Follower&) = delete;
  Follower& operator=(const Follower&) = delete;

  void append(std::string& body, const char* data, std::size_t n) {
    if (!thread_.joinable()) {
      body.append(data, n);
      sink_(std::string_view(data, n));
      return;
    }
    std::unique_lock lock(m_);
    if (body.size() + n > body.capacity()) changed_.wait(lock, [&] { return !reading_; });
    body.append(data, n);
    base_ = body.data();
    size_ = body.size();
    changed_.notify_all();
  }

  // Waits until the sink has read every byte (`drain`) or only the read it is in.
  void stop(bool drain) {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(m_);
      state_ = drain ? State::draining : State::abandoned;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  enum class State { running, draining, abandoned };

  void run() {
    std::unique_lock lock(m_);
    for (;;) {
      changed_.wait(lock, [&] { return done_ < size_ || state_ != State::running; });
      if (state_ == State::abandoned || done_ == size_) return;
      // A megabyte at a time, so an abandoned transfer is not kept waiting for long.
      std::string_view next(base_ + done_, std::min<std::size_t>(size_ - done_, std::size_t{1} << 20));
      reading_ = true;
      lock.unlock();
      sink_(next);
      lock.lock();
      reading_ = false;
      done_ += next.size();
      changed_.notify_all();
    }
  }

  std::function<void(std::string_view)> sink_;
  std::mutex m_;
  std::condition_variable changed_;
  const char* base_{nullptr};
  std::size_t size_{0};
  std::size_t done_{0};
  bool reading_{false};
  State state_{State::running};
  std::thread thread_;
};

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
  Follower* follower{nullptr};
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
      // Filling hundreds of megabytes a small page at a time costs more than moving the bytes.
      platform::advise_huge_pages(t.body.data(), t.body.capacity());
      t.reserved = true;
    }
    if (t.follower)
      t.follower->append(t.body, data, n);
    else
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

update_security::Checked<std::string> transfer(const UpdateClient& client, const update_security::UpdateUrl& address,
                                               const FetchOptions& options, Follower* follower) {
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
  t.follower = follower;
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
  // The body does not outlive this call where the follower reads it.
  if (follower) follower->stop(code == CURLE_OK);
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

}  // namespace

update_security::Checked<std::string> fetch_update_body(const UpdateClient& client,
                                                        const update_security::UpdateUrl& address,
                                                        const FetchOptions& options) {
  return transfer(client, address, options, nullptr);
}

update_security::Checked<DownloadedArtifact> fetch_update_artifact(const UpdateClient& client,
                                                                   const update_security::UpdateUrl& address,
                                                                   const FetchOptions& options) {
  update_security::ArtifactHasher hasher;
  Follower follower([&hasher](std::string_view bytes) { hasher.update(bytes); });
  auto bytes = TRY(transfer(client, address, options, &follower));
  return DownloadedArtifact{std::move(bytes), hasher.finish()};
}

update_security::Checked<void> verify_downloaded_artifact(const update_security::Manifest& manifest,
                                                          std::string_view bytes,
                                                          const update_security::ArtifactDigest* known) {
  if (bytes.size() != manifest.size ||
      (known && known->size == bytes.size() ? known->sha256_hex : sha256_hex(bytes)) != manifest.sha256)
    return std::unexpected(std::string("The downloaded artifact does not match its signed release metadata."));
  return {};
}

}  // namespace quorin::desktop
