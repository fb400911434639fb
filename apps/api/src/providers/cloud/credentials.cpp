#include "providers/cloud/credentials.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "lib/crypto.h"
#include "providers/cloud/reply.h"

namespace quorin::api::cloud {

Credential::~Credential() {
  if (!value_.empty()) OPENSSL_cleanse(value_.data(), value_.size());
}

std::string_view auth_header_name(ProviderId provider) {
  return provider == ProviderId::gemini ? "x-goog-api-key" : "authorization";
}

std::optional<Credential> provider_auth_header(ProviderId provider, const std::optional<std::string>& key) {
  if (!key || key->empty()) return std::nullopt;
  bool bearer = provider == ProviderId::openai || provider == ProviderId::grok;
  std::string value = bearer ? "Bearer " + *key : *key;
  if (!std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c <= 0x7E; })) {
    OPENSSL_cleanse(value.data(), value.size());
    return std::nullopt;
  }
  Sha256 h;
  h.update(*key);
  return Credential(std::move(value), h.finish());
}

std::optional<UploadedFileMemory::Entry> UploadedFileMemory::find(const Digest& key) const {
  std::lock_guard l(m_);
  for (const auto& e : entries_)
    if (e.key == key) return e;
  return std::nullopt;
}

void UploadedFileMemory::remove(const Digest& key) {
  std::lock_guard l(m_);
  std::erase_if(entries_, [&](const Entry& e) { return e.key == key; });
}

void UploadedFileMemory::remember(const Digest& key, Time stored_at, const json::Value& file_resource, Time now) {
  json::Value file = file_summary(file_resource);
  std::lock_guard l(m_);
  // Whole seconds of age above 169,199 means at least 47 hours.
  std::erase_if(entries_, [&](const Entry& e) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - e.stored_at) >= kMaxAge;
  });
  auto same = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
  if (same != entries_.end()) {
    *same = Entry{key, std::move(file), stored_at};
    return;
  }
  if (entries_.size() >= kCapacity) {
    auto earliest = std::min_element(entries_.begin(), entries_.end(),
                                     [](const Entry& a, const Entry& b) { return a.stored_at < b.stored_at; });
    entries_.erase(earliest);
  }
  entries_.push_back(Entry{key, std::move(file), stored_at});
}

std::size_t UploadedFileMemory::size() const {
  std::lock_guard l(m_);
  return entries_.size();
}

ApiError cloud_preview_error() {
  return ApiError::permanent(ErrorCode::not_implemented, "Live preview has not been implemented.");
}

}  // namespace quorin::api::cloud
