#include "secrets_gcm.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>

#include "quorin/platform/secrets.h"

namespace quorin::platform::gcm {

namespace {

constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
// Binds every blob to this use, so a blob sealed for another purpose does not open here.
constexpr std::string_view kAssociatedData = "quorin-sealed-secret-v1";

PlatformError failure(const char* text) { return {std::make_error_code(std::errc::io_error), text}; }
PlatformError refused() { return {std::make_error_code(std::errc::permission_denied), kSealedSecretRefusal}; }

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

void wipe(void* data, std::size_t size) { OPENSSL_cleanse(data, size); }

std::expected<MasterKey, PlatformError> random_key() {
  MasterKey key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return std::unexpected(failure("no random source"));
  return key;
}

std::expected<std::string, PlatformError> seal(const MasterKey& key, std::string_view plain) {
  std::string out(1 + kNonceBytes + plain.size() + kTagBytes, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  o[0] = kVersion;
  if (RAND_bytes(o + 1, static_cast<int>(kNonceBytes)) != 1) return std::unexpected(failure("no random source"));
  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), o + 1) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(kAssociatedData), static_cast<int>(kAssociatedData.size())) !=
          1 ||
      EVP_EncryptUpdate(ctx.get(), o + 1 + kNonceBytes, &len, bytes(plain), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), o + 1 + kNonceBytes + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                          o + 1 + kNonceBytes + plain.size()) != 1)
    return std::unexpected(failure("sealing failed"));
  return out;
}

std::expected<std::string, PlatformError> open(const MasterKey& key, std::string_view sealed) {
  if (sealed.size() < 1 + kNonceBytes + kTagBytes || static_cast<std::uint8_t>(sealed[0]) != kVersion)
    return std::unexpected(refused());
  auto* s = bytes(sealed);
  std::size_t text_bytes = sealed.size() - 1 - kNonceBytes - kTagBytes;
  std::string plain(text_bytes, '\0');
  auto* p = reinterpret_cast<unsigned char*>(plain.data());
  std::array<unsigned char, kTagBytes> tag{};
  std::copy_n(s + sealed.size() - kTagBytes, kTagBytes, tag.data());
  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), s + 1) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(kAssociatedData),
                              static_cast<int>(kAssociatedData.size())) == 1 &&
            EVP_DecryptUpdate(ctx.get(), p, &len, s + 1 + kNonceBytes, static_cast<int>(text_bytes)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), p + len, &len) == 1;
  if (!ok) {
    wipe(plain.data(), plain.size());
    return std::unexpected(refused());
  }
  return plain;
}

}  // namespace quorin::platform::gcm

namespace quorin::platform {

namespace {

class MemorySealer final : public SecretSealer {
 public:
  // Without a random source every operation fails: an all-zero key would be a built-in key.
  MemorySealer() : key_(gcm::random_key()) {}
  ~MemorySealer() override {
    if (key_) gcm::wipe(key_->data(), key_->size());
  }
  std::expected<std::string, PlatformError> seal(std::string_view plain) override {
    if (!key_) return std::unexpected(key_.error());
    return gcm::seal(*key_, plain);
  }
  std::expected<std::string, PlatformError> unseal(std::string_view sealed) override {
    if (!key_) return std::unexpected(key_.error());
    return gcm::open(*key_, sealed);
  }

 private:
  std::expected<gcm::MasterKey, PlatformError> key_;
};

}  // namespace

std::shared_ptr<SecretSealer> memory_secret_sealer() { return std::make_shared<MemorySealer>(); }

}  // namespace quorin::platform
