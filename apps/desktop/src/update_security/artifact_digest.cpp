#include "update_security/artifact_digest.h"

#include <sodium.h>

#include "lib/crypto.h"

namespace quorin::desktop::update_security {

static_assert(sizeof(ArtifactDigest::blake2b) == crypto_generichash_BYTES_MAX);

struct ArtifactHasher::State {
  std::uint64_t size{0};
  Sha256 sha256;
  crypto_generichash_state blake2b{};
};

ArtifactHasher::ArtifactHasher() : state_(std::make_unique<State>()) {
  // sodium_init picks the fastest BLAKE2b for this processor.
  static const bool ready [[maybe_unused]] = sodium_init() >= 0;
  crypto_generichash_init(&state_->blake2b, nullptr, 0, crypto_generichash_BYTES_MAX);
}

ArtifactHasher::~ArtifactHasher() = default;

void ArtifactHasher::update(std::string_view bytes) {
  state_->size += bytes.size();
  state_->sha256.update(bytes);
  crypto_generichash_update(&state_->blake2b, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

ArtifactDigest ArtifactHasher::finish() {
  ArtifactDigest digest;
  digest.size = state_->size;
  digest.sha256_hex = state_->sha256.finish_hex();
  crypto_generichash_final(&state_->blake2b, digest.blake2b.data(), digest.blake2b.size());
  return digest;
}

}  // namespace quorin::desktop::update_security
