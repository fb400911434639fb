// The master key of sealed secrets, kept in the Secret Service as base64 text.
#include <libsecret/secret.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>

#include "quorin/platform/secrets.h"
#include "secrets_gcm.h"

namespace quorin::platform {

namespace {

const SecretSchema* master_key_schema() {
  static const SecretSchema schema = {
      "org.varnex.Quorin.SealingKey",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

constexpr const char* kPurpose = "sealing";
constexpr std::size_t kEncodedKeyChars = 44;  // base64 of 32 bytes

PlatformError no_keyring() { return {std::make_error_code(std::errc::operation_not_permitted), kNoKeyringMessage}; }
PlatformError refused() { return {std::make_error_code(std::errc::permission_denied), kSealedSecretRefusal}; }

struct Secret {
  gchar* text{nullptr};
  ~Secret() {
    if (text) secret_password_free(text);
  }
};

// Nothing (no error) when the keyring holds no master key yet.
std::expected<std::optional<gcm::MasterKey>, PlatformError> lookup_key() {
  GError* error = nullptr;
  Secret found;
  found.text = secret_password_lookup_sync(master_key_schema(), nullptr, &error, "purpose", kPurpose, nullptr);
  if (error) {
    g_error_free(error);
    return std::unexpected(no_keyring());
  }
  if (!found.text) return std::optional<gcm::MasterKey>{};
  std::string_view encoded(found.text);
  std::array<unsigned char, 48> decoded{};
  if (encoded.size() != kEncodedKeyChars ||
      EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(encoded.data()),
                      static_cast<int>(encoded.size())) != 33)  // 32 bytes and one padding byte
    return std::unexpected(refused());
  gcm::MasterKey key{};
  std::copy_n(decoded.begin(), key.size(), key.begin());
  gcm::wipe(decoded.data(), decoded.size());
  return std::optional<gcm::MasterKey>(key);
}

std::expected<void, PlatformError> store_key(const gcm::MasterKey& key) {
  std::array<unsigned char, kEncodedKeyChars + 1> encoded{};
  EVP_EncodeBlock(encoded.data(), key.data(), static_cast<int>(key.size()));
  GError* error = nullptr;
  gboolean stored = secret_password_store_sync(master_key_schema(), SECRET_COLLECTION_DEFAULT, "Quorin sealing key",
                                               reinterpret_cast<const gchar*>(encoded.data()), nullptr, &error,
                                               "purpose", kPurpose, nullptr);
  gcm::wipe(encoded.data(), encoded.size());
  if (error) g_error_free(error);
  if (!stored) return std::unexpected(no_keyring());
  return {};
}

class KeyringSealer final : public SecretSealer {
 public:
  std::expected<std::string, PlatformError> seal(std::string_view plain) override {
    // One creation at a time, so two first seals cannot store two different keys.
    std::lock_guard lock(create_lock_);
    auto found = lookup_key();
    if (!found) return std::unexpected(found.error());
    gcm::MasterKey key{};
    if (*found) {
      key = **found;
    } else {
      auto fresh = gcm::random_key();
      if (!fresh) return std::unexpected(fresh.error());
      key = *fresh;
      if (auto stored = store_key(key); !stored) {
        gcm::wipe(key.data(), key.size());
        return std::unexpected(stored.error());
      }
    }
    auto sealed = gcm::seal(key, plain);
    gcm::wipe(key.data(), key.size());
    return sealed;
  }

  std::expected<std::string, PlatformError> unseal(std::string_view sealed) override {
    auto found = lookup_key();
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::unexpected(refused());
    auto key = **found;
    auto plain = gcm::open(key, sealed);
    gcm::wipe(key.data(), key.size());
    return plain;
  }

 private:
  std::mutex create_lock_;
};

}  // namespace

std::shared_ptr<SecretSealer> keyring_secret_sealer() { return std::make_shared<KeyringSealer>(); }

}  // namespace quorin::platform
