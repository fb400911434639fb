#include "providers/keys.h"

#include "lib/config.h"
#include "lib/result.h"
#include "lib/store.h"
#include "lib/text.h"

namespace quorin::api {

namespace {

struct KeyNames {
  std::string_view variable;
  std::string_view file;
  std::optional<std::string> ServiceConfig::*configured;
};

std::optional<KeyNames> key_names(ProviderId provider) {
  switch (provider) {
    case ProviderId::openai:
      return KeyNames{kOpenAiKeyVariable, "openai.cred", &ServiceConfig::openai_api_key};
    case ProviderId::gemini:
      return KeyNames{kGeminiKeyVariable, "gemini.cred", &ServiceConfig::gemini_api_key};
    case ProviderId::grok:
      return KeyNames{kXaiKeyVariable, "grok.cred", &ServiceConfig::xai_api_key};
    case ProviderId::openrouter:
      return KeyNames{kOpenRouterKeyVariable, "openrouter.cred", &ServiceConfig::openrouter_api_key};
    case ProviderId::local:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> store_environment_key(const ProviderKeyStore& store, ProviderId provider) {
  if (!store.environment) return std::nullopt;
  auto key = store.environment(provider);
  return key ? normalize_provider_key(*key) : std::nullopt;
}

}  // namespace

std::string_view credential_source_name(CredentialSource source) {
  switch (source) {
    case CredentialSource::absent:
      return "absent";
    case CredentialSource::environment:
      return "environment";
    case CredentialSource::protected_store:
      return "protected_store";
    case CredentialSource::unreadable:
      return "unreadable";
  }
  return "absent";
}

std::optional<std::string_view> provider_key_variable(ProviderId provider) {
  if (auto names = key_names(provider)) return names->variable;
  return std::nullopt;
}

std::optional<std::string_view> provider_key_file_name(ProviderId provider) {
  if (auto names = key_names(provider)) return names->file;
  return std::nullopt;
}

std::optional<std::string> normalize_provider_key(std::string_view candidate) {
  if (!is_valid_utf8(candidate)) return std::nullopt;
  auto key = trim_white_space(candidate);
  if (key.empty() || key.size() > kMaxProviderKeyBytes) return std::nullopt;
  for (char c : key) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7F) return std::nullopt;
  }
  return std::string(key);
}

bool remove_provider_key_file(const std::filesystem::path& credentials_dir, ProviderId provider) {
  auto name = provider_key_file_name(provider);
  if (!name) return true;
  std::error_code ec;
  std::filesystem::remove(credentials_dir / *name, ec);
  return !ec || ec == std::errc::no_such_file_or_directory;
}

KeyFileRead read_provider_key_file(const std::filesystem::path& credentials_dir, ProviderId provider,
                                   platform::SecretSealer& sealer) {
  auto name = provider_key_file_name(provider);
  if (!name) return {};
  auto bytes = read_file(credentials_dir / *name);
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) return {};
    return {KeyFileRead::State::unreadable, {}};
  }
  std::string_view content(*bytes);
  if (!content.starts_with(kKeyFileHeader)) return {KeyFileRead::State::unreadable, {}};
  auto plain = sealer.unseal(content.substr(kKeyFileHeader.size()));
  if (!plain) return {KeyFileRead::State::unreadable, {}};
  auto key = normalize_provider_key(*plain);
  if (!key) return {KeyFileRead::State::unreadable, {}};
  return {KeyFileRead::State::key, std::move(*key)};
}

std::expected<std::string, platform::PlatformError> seal_provider_key_file(std::string_view key,
                                                                           platform::SecretSealer& sealer) {
  auto sealed = TRY(sealer.seal(key));
  return std::string(kKeyFileHeader) + sealed;
}

std::optional<std::string> environment_provider_key(const ServiceConfig& config, ProviderId provider) {
  auto names = key_names(provider);
  if (!names) return std::nullopt;
  const auto& value = config.*(names->configured);
  if (!value) return std::nullopt;
  return normalize_provider_key(*value);
}

std::optional<FoundKey> provider_key_env_names(const ProviderKeyStore& store, ProviderId provider) {
  if (provider == ProviderId::local) return std::nullopt;
  if (auto key = store_environment_key(store, provider))
    return FoundKey{std::move(*key), CredentialSource::environment};
  if (!store.sealer) return std::nullopt;
  auto file = read_provider_key_file(store.credentials_dir, provider, *store.sealer);
  if (file.state != KeyFileRead::State::key) return std::nullopt;
  return FoundKey{std::move(file.key), CredentialSource::protected_store};
}

CredentialSource credential_source(const ProviderKeyStore& store, ProviderId provider) {
  if (provider == ProviderId::local) return CredentialSource::absent;
  if (store_environment_key(store, provider)) return CredentialSource::environment;
  if (!store.sealer) return CredentialSource::absent;
  switch (read_provider_key_file(store.credentials_dir, provider, *store.sealer).state) {
    case KeyFileRead::State::key:
      return CredentialSource::protected_store;
    case KeyFileRead::State::unreadable:
      return CredentialSource::unreadable;
    case KeyFileRead::State::absent:
      break;
  }
  return CredentialSource::absent;
}

}  // namespace quorin::api
