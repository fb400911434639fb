#pragma once
// The digests an artifact's checks need (its SHA-256 against the Manifest, its BLAKE2b-512 for a
// pre-hashed publisher signature), taken as its bytes arrive so the checks need not read them
// again.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quorin::desktop::update_security {

struct ArtifactDigest {
  std::uint64_t size{0};
  std::string sha256_hex;
  std::array<unsigned char, 64> blake2b{};
};

class ArtifactHasher {
 public:
  ArtifactHasher();
  ~ArtifactHasher();
  ArtifactHasher(const ArtifactHasher&) = delete;
  ArtifactHasher& operator=(const ArtifactHasher&) = delete;

  void update(std::string_view bytes);
  ArtifactDigest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quorin::desktop::update_security
