#pragma once
// Sealing small secrets (provider keys, the session vault) for the current user: AES-256-GCM
// under a random master key that the user's keyring keeps. Without a keyring nothing is sealed or
// opened; there is never a plain-text or built-in-key fallback.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "quorin/platform/files.h"

namespace quorin::platform {

inline constexpr const char* kNoKeyringMessage =
    "No keyring is available to protect secrets; unlock or start the desktop keyring and try again.";
inline constexpr const char* kSealedSecretRefusal = "The protected secret could not be opened for this user.";

class SecretSealer {
 public:
  virtual ~SecretSealer() = default;
  // The sealed form of `plain`, opaque bytes safe to store in a file.
  virtual std::expected<std::string, PlatformError> seal(std::string_view plain) = 0;
  // Fails for bytes this user's master key did not seal, or that were changed.
  virtual std::expected<std::string, PlatformError> unseal(std::string_view sealed) = 0;
};

// The master key lives in the Secret Service (libsecret); the first seal creates it. Opening
// never creates one, so a missing key fails instead of sealing under a key nobody kept.
std::shared_ptr<SecretSealer> keyring_secret_sealer();

// The same sealing under a random master key held only by this object: for tests, where another
// object stands for another user.
std::shared_ptr<SecretSealer> memory_secret_sealer();

}  // namespace quorin::platform
