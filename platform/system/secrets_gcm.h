#pragma once
// AES-256-GCM sealing under a 32-byte master key; shared by the keyring and memory sealers.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "quorin/platform/files.h"

namespace quorin::platform::gcm {

using MasterKey = std::array<std::uint8_t, 32>;

// Version byte, 12-byte random nonce, cipher text, 16-byte tag.
std::expected<std::string, PlatformError> seal(const MasterKey& key, std::string_view plain);
std::expected<std::string, PlatformError> open(const MasterKey& key, std::string_view sealed);
std::expected<MasterKey, PlatformError> random_key();
void wipe(void* data, std::size_t size);

}  // namespace quorin::platform::gcm
