#pragma once
// Signed release metadata: the envelope a channel feed carries, the Manifest inside it, the
// minisign check that turns one into the other, the freshness rules (platform, no step back,
// expiry, no replay) and the rollback record that keeps the last accepted envelope.
#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "lib/product.h"
#include "update_security/artifact_digest.h"

namespace quorin::desktop::update_security {

// Every failure is a finished sentence for the user.
template <class T>
using Checked = std::expected<T, std::string>;

inline constexpr std::string_view kNotAuthenticated =
    "The update could not be authenticated. Check again or use a verified manual release.";
inline constexpr std::string_view kWrongPlatformOrRollback =
    with_product_name<"The update has the wrong platform or would roll {product} back.">;
inline constexpr std::string_view kExpired =
    "Update metadata has expired or the system clock is incorrect. Check again; dictation remains available.";
inline constexpr std::string_view kReplayed = "The update feed replayed or replaced a previously verified release.";

inline constexpr std::string_view kAppIdentifier = "com.varnex.quorin";
inline constexpr std::uint64_t kMaxArtifactBytes = 314572800;  // 300 MiB
inline constexpr std::uint64_t kMaxValidity = 2592000;         // 30 days
inline constexpr std::size_t kMaxPayloadText = 16384;
inline constexpr std::size_t kMaxSignatureText = 4096;
inline constexpr std::size_t kMaxRecordBytes = 65536;

std::string not_authenticated();

// The signed envelope exactly as received.
struct Envelope {
  std::string payload;    // base64 of the Manifest's JSON text
  std::string signature;  // base64 of a minisign signature text
  bool operator==(const Envelope&) const = default;
};

// {"payload", "signature"} or the two strings as an array; nothing else.
std::optional<Envelope> read_envelope(const json::Value& value);
// Compact, "payload" first.
std::string envelope_json(const Envelope& envelope);

struct Manifest {
  std::uint32_t schema{0};
  std::string app;
  std::string platform;
  std::string version;
  std::string sha256;
  std::uint64_t size{0};
  std::uint64_t issued_at{0};
  std::uint64_t expires_at{0};
};

// A semantic version; the pre-release and build parts are kept as their dot-separated pieces.
struct SemVer {
  std::uint64_t major{0}, minor{0}, patch{0};
  std::vector<std::string> pre;
  std::vector<std::string> build;
};
// With `plain` only MAJOR.MINOR.PATCH is accepted.
std::optional<SemVer> parse_semver(std::string_view text, bool plain);
// Major, minor, patch, then pre-release by precedence, then build (none before any).
std::strong_ordering compare(const SemVer& a, const SemVer& b);

// Whether `target` is one of the known targets.
bool known_target(std::string_view target);

// The minisign check of `message` against a signature text with a public key text (both as their
// base64 forms, surrounding white space allowed). Legacy and pre-hashed signatures are accepted.
// `known`, when given, holds the digests taken of `message` as it arrived: a pre-hashed signature
// is then checked against its BLAKE2b-512 without reading the message again.
bool minisign_verify(std::string_view key_b64, std::string_view signature_b64, std::string_view message,
                     const ArtifactDigest* known = nullptr);

Checked<Manifest> verify_release_envelope(const Envelope& envelope, std::string_view key);
Checked<void> check_release_freshness(const Manifest& manifest, std::string_view installed, std::string_view target,
                                      std::uint64_t now, const std::optional<Manifest>& previous);

// The previous Manifest; none when the file does not exist.
Checked<std::optional<Manifest>> load_rollback_record(const std::filesystem::path& path, std::string_view key);
Checked<void> save_rollback_record(const std::filesystem::path& path, const Envelope& envelope);

}  // namespace quorin::desktop::update_security
