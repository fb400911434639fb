#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorin {

// Incremental SHA-256 for streamed data.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  void update(std::span<const std::uint8_t> bytes);
  std::array<std::uint8_t, 32> finish();
  // An independent copy of the running state.
  std::unique_ptr<Sha256> clone() const;
  std::string finish_hex();

 private:
  void* ctx_;
};

std::string sha256_hex(std::string_view bytes);
std::string to_hex(std::span<const std::uint8_t> bytes);

std::string base64_encode(std::string_view bytes);
// Standard alphabet with padding; anything else is refused.
std::optional<std::string> base64_decode(std::string_view text);

// Overwrites a secret's bytes in a way the compiler keeps.
void wipe_secret(std::string& text);

}  // namespace quorin
