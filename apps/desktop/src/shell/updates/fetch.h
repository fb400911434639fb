#pragma once
// The one transfer of update traffic: HTTPS only, no redirects, the update client's time-outs,
// read whole into memory within a byte limit, cancellable, with progress.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "update_security/artifact_digest.h"
#include "update_security/feed.h"

namespace quorin::desktop {

inline constexpr std::string_view kDownloadCanceled = "Update download canceled.";
inline constexpr std::string_view kOverLimit = "Update response exceeds its byte limit.";
inline constexpr std::string_view kInterrupted = "Update transfer interrupted.";
inline constexpr std::string_view kNoMemory = "Not enough memory to stage the update.";
inline constexpr std::string_view kCheckTimedOut = "Update check timed out.";

// The update HTTP client's settings. The trust roots and the host mapping are the system's unless
// set (tests point the approved host at a loopback server with a certificate of their own).
struct UpdateClient {
  std::string approved_host;
  std::optional<std::string> ca_file;
  std::optional<std::string> connect_to;  // libcurl's "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT"
  std::chrono::milliseconds connect_timeout{15'000};
  std::chrono::seconds read_timeout{30};
  std::chrono::seconds request_timeout{900};
};

struct FetchOptions {
  std::uint64_t limit{0};
  std::stop_token cancel;
  std::function<void(std::uint64_t received)> progress;
  std::optional<std::chrono::steady_clock::time_point> deadline;  // "Update check timed out." after it
};

// The body of a 200 reply, at most `limit` bytes.
update_security::Checked<std::string> fetch_update_body(const UpdateClient& client,
                                                        const update_security::UpdateUrl& address,
                                                        const FetchOptions& options);

struct DownloadedArtifact {
  std::string bytes;
  update_security::ArtifactDigest digest;
};

// The body of a 200 reply, at most `limit` bytes, with its digests, taken on a second thread
// while the bytes arrive.
update_security::Checked<DownloadedArtifact> fetch_update_artifact(const UpdateClient& client,
                                                                   const update_security::UpdateUrl& address,
                                                                   const FetchOptions& options);

// Length and SHA-256 equal the Manifest's. `known`, when given, holds the digests taken of `bytes`
// as they arrived.
update_security::Checked<void> verify_downloaded_artifact(const update_security::Manifest& manifest,
                                                          std::string_view bytes,
                                                          const update_security::ArtifactDigest* known = nullptr);

}  // namespace quorin::desktop
