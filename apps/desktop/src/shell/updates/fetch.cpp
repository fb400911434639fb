#include "shell/updates/fetch.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "lib/crypto.h"
#include "lib/http_client.h"
#include "lib/result.h"
#include "quorin/platform/memory.h"

namespace quorin::desktop {

namespace {

using api::HttpClient;
using api::HttpClientOptions;
using api::HttpFailure;
using api::HttpRequest;
using api::HttpResponse;
using api::HttpSink;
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

// Keeps the body of a 200 reply within the limit, in one reservation, handing each piece to the
// follower when there is one.
struct Receiver final : HttpSink {
  Receiver(const FetchOptions& options, Follower* follower) : options(options), follower(follower) {}
  const FetchOptions& options;
  Follower* follower;
  std::optional<std::string> failure;  // why the receiver ended the transfer
  std::optional<std::uint64_t> declared;
  std::string body;
  std::uint64_t received{0};
  bool reserved{false};

  bool head(const HttpResponse& reply) override {
    if (reply.status != 200)
      failure = update_security::update_http_error(reply.status);
    else if (reply.content_length && *reply.content_length > options.limit)
      failure = std::string(kOverLimit);
    declared = reply.content_length;
    return !failure;
  }

  bool piece(std::string_view bytes) override {
    const auto limit = options.limit;
    std::uint64_t room = received > limit ? 0 : limit - received;
    if (bytes.size() > room) {
      failure = std::string(kOverLimit);
      return false;
    }
    try {
      // One reservation for the whole body: the declared length or, without one, the limit (which
      // is the signed size for an artifact), whichever is smaller. Growing by each chunk's missing
      // room instead would copy the body over and over.
      if (!reserved) {
        body.reserve(static_cast<std::size_t>(declared ? std::min(*declared, limit) : limit));
        // Filling hundreds of megabytes a small page at a time costs more than moving the bytes.
        platform::advise_huge_pages(body.data(), body.capacity());
        reserved = true;
      }
      if (follower)
        follower->append(body, bytes.data(), bytes.size());
      else
        body.append(bytes);
    } catch (const std::bad_alloc&) {
      failure = std::string(kNoMemory);
      return false;
    } catch (const std::length_error&) {
      failure = std::string(kNoMemory);
      return false;
    }
    received += bytes.size();
    if (options.progress) options.progress(received);
    return true;
  }
};

TransportFailure transport_kind(HttpFailure::Kind kind) {
  switch (kind) {
    case HttpFailure::Kind::timed_out:
      return TransportFailure::timed_out;
    case HttpFailure::Kind::connecting:
      return TransportFailure::connecting;
    default:
      return TransportFailure::other;
  }
}

update_security::Checked<std::string> transfer(const UpdateClient& client, const update_security::UpdateUrl& address,
                                               const FetchOptions& options, Follower* follower) {
  if (options.cancel.stop_requested()) return std::unexpected(std::string(kDownloadCanceled));
  HttpClientOptions settings;
  settings.connect_timeout = client.connect_timeout;
  settings.request_timeout = client.request_timeout;
  settings.idle_timeout = client.read_timeout;
  settings.https_only = true;
  settings.ca_file = client.ca_file;
  settings.connect_to = client.connect_to;
  settings.receive_buffer = 256 * 1024;
  auto http = HttpClient::create(settings);
  if (!http) return std::unexpected(update_security::not_authenticated());

  HttpRequest request;
  request.url = address.text;
  request.deadline = options.deadline;
  Receiver receiver(options, follower);
  auto reply = (*http)->stream(request, receiver, options.cancel);
  const HttpFailure* failed = !reply ? &reply.error() : reply->body_failure ? &*reply->body_failure : nullptr;
  // The body does not outlive this call where the follower reads it.
  if (follower) follower->stop(!failed && !receiver.failure);
  // A cancellation wins, even over a transfer that finished at the same moment.
  if (options.cancel.stop_requested()) return std::unexpected(std::string(kDownloadCanceled));
  if (failed && failed->kind == HttpFailure::Kind::timed_out && options.deadline &&
      std::chrono::steady_clock::now() >= *options.deadline)
    return std::unexpected(std::string(kCheckTimedOut));
  if (receiver.failure) return std::unexpected(std::move(*receiver.failure));
  if (!reply)
    return std::unexpected(update_security::update_transport_error(transport_kind(failed->kind), client.approved_host));
  if (failed) return std::unexpected(std::string(kInterrupted));
  return std::move(receiver.body);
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
