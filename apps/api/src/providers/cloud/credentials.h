#pragma once
// The credential header of a cloud request, and the memory of files already uploaded to Gemini.
#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/api_error.h"
#include "lib/json.h"
#include "speech/provider_id.h"

namespace quorin::api::cloud {

using Digest = std::array<std::uint8_t, 32>;

// The header value carrying a key. Never logged or shown; its text is wiped when dropped.
class Credential {
 public:
  Credential(std::string value, Digest key_digest) : value_(std::move(value)), key_digest_(key_digest) {}
  Credential(const Credential&) = delete;
  Credential& operator=(const Credential&) = delete;
  Credential(Credential&&) = default;
  Credential& operator=(Credential&&) = default;
  ~Credential();
  const std::string& value() const { return value_; }
  const Digest& key_digest() const { return key_digest_; }

 private:
  std::string value_;
  Digest key_digest_;
};

// "authorization" for OpenAI and xAI, "x-goog-api-key" for Gemini.
std::string_view auth_header_name(ProviderId provider);

// From a key already trimmed: "Bearer " and the key for OpenAI and xAI, the key alone for
// Gemini; nothing when the value would hold a byte outside 0x20-0x7E.
std::optional<Credential> provider_auth_header(ProviderId provider, const std::optional<std::string>& key);

// Files already uploaded to Gemini, at most 8, aging out after 47 hours.
class UploadedFileMemory {
 public:
  using Time = std::chrono::steady_clock::time_point;
  struct Entry {
    Digest key;
    json::Value file;  // "name", "uri" and "state", null where the resource lacks them
    Time stored_at;
  };
  static constexpr std::size_t kCapacity = 8;
  static constexpr std::chrono::seconds kMaxAge{169'200};

  std::optional<Entry> find(const Digest& key) const;
  void remove(const Digest& key);
  // Drops aged entries, then the earliest one when full and `key` is new, then stores.
  void remember(const Digest& key, Time stored_at, const json::Value& file_resource, Time now);
  std::size_t size() const;

 private:
  mutable std::mutex m_;
  std::vector<Entry> entries_;
};

// The live-preview operation of every cloud provider.
ApiError cloud_preview_error();

}  // namespace quorin::api::cloud
