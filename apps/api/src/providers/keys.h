#pragma once
// Where the service finds a provider's API key: the provider's environment variable when it
// holds a usable key, else the provider's sealed key file in the credentials folder. Nothing is
// cached, so a key saved or removed by the desktop counts from the next request on. No lookup
// fails or logs: every problem means "no key".
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <quorin/platform/secrets.h>

#include "lib/config.h"
#include "speech/provider_id.h"

namespace quorin::api {

// "VQCRED1" and a line feed, then the sealed key text.
inline constexpr std::string_view kKeyFileHeader{"VQCRED1\n", 8};
inline constexpr std::size_t kMaxProviderKeyBytes = 512;

enum class CredentialSource : std::uint8_t { absent, environment, protected_store, unreadable };
std::string_view credential_source_name(CredentialSource source);

// The lookup every cloud provider holds and calls for each request and status.
using ProviderKeyLookup = std::function<std::optional<std::string>(ProviderId)>;

// The credentials folder (the state folder's "credentials") and the sealer of its files, and the
// environment's keys, which come first (none when empty; checked like the files' keys).
struct ProviderKeyStore {
  std::filesystem::path credentials_dir;
  std::shared_ptr<platform::SecretSealer> sealer;
  ProviderKeyLookup environment{};
};

// The environment variable and key file name of a provider; none for local.
std::optional<std::string_view> provider_key_variable(ProviderId provider);
std::optional<std::string_view> provider_key_file_name(ProviderId provider);

// A usable key: valid UTF-8, trimmed of white space, 1 to 512 visible ASCII bytes.
std::optional<std::string> normalize_provider_key(std::string_view candidate);

struct KeyFileRead {
  enum class State : std::uint8_t { absent, unreadable, key };
  State state{State::absent};
  std::string key;
};
KeyFileRead read_provider_key_file(const std::filesystem::path& credentials_dir, ProviderId provider,
                                   platform::SecretSealer& sealer);
// Removes a provider's key file; one that is already absent counts as removed. False when the
// file is there and could not be removed.
bool remove_provider_key_file(const std::filesystem::path& credentials_dir, ProviderId provider);
// The file's content for a key: the header and the sealed text (what the desktop stores).
std::expected<std::string, platform::PlatformError> seal_provider_key_file(std::string_view key,
                                                                           platform::SecretSealer& sealer);

struct FoundKey {
  std::string key;
  CredentialSource source{CredentialSource::absent};
};
// The full lookup: environment first, then the key file.
std::optional<FoundKey> provider_key_env_names(const ProviderKeyStore& store, ProviderId provider);
// Where the key comes from, telling an absent key file from an unreadable one.
CredentialSource credential_source(const ProviderKeyStore& store, ProviderId provider);

// The key of the provider's environment variable in `config`, when usable.
std::optional<std::string> environment_provider_key(const ServiceConfig& config, ProviderId provider);

}  // namespace quorin::api
