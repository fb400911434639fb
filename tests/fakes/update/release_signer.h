#pragma once
// Test-time update signing: an Ed25519 key made by OpenSSL, written in the minisign formats the
// program reads, signed release envelopes, feeds and archives of an application folder.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lib/json.h"

namespace quorin::fakes {

class ReleaseSigner {
 public:
  ReleaseSigner();
  ~ReleaseSigner();
  ReleaseSigner(const ReleaseSigner&) = delete;
  ReleaseSigner& operator=(const ReleaseSigner&) = delete;

  // Base64 of the two-line public key text, as the updater's settings hold it.
  std::string public_key() const;
  // Base64 of a minisign signature text of `message`; pre-hashed (BLAKE2b-512) or legacy.
  std::string sign(const std::string& message, bool prehashed = true) const;

  std::string key_id;  // 8 bytes

 private:
  struct Key;
  std::unique_ptr<Key> key_;
};

struct ManifestFields {
  std::string platform{"linux-x86_64"};
  std::string version{"0.37.0"};
  std::string sha256;
  std::uint64_t size{0};
  std::uint64_t issued_at{0};
  std::uint64_t expires_at{0};
};

// The Manifest's JSON text and a signed envelope {"payload", "signature"} of it.
std::string manifest_json(const ManifestFields& m);
json::Value signed_envelope(const ReleaseSigner& signer, const std::string& manifest_text);

// A channel feed for linux-x86_64 offering `artifact` at `url` (https://host/quorin/releases/...).
struct FeedRelease {
  std::string version{"0.37.0"};
  std::string artifact;
  std::string host;
  std::uint64_t now{0};  // issued now, expiring in a day
  std::string notes{"Faster start."};
};
json::Value release_feed(const ReleaseSigner& signer, const FeedRelease& release);
// The artifact's address on the feed's host.
std::string artifact_path(const std::string& version, const std::string& artifact);

// A gzip-compressed tar of a folder's content (regular files and folders, modes kept).
std::string pack_folder(const std::filesystem::path& folder);
// A gzip-compressed tar of named entries: file contents, with an executable flag.
struct ArchiveEntry {
  std::string name;
  std::string content;
  bool executable{false};
  enum class Kind { file, folder, symlink } kind{Kind::file};
  std::string link_target{};
};
std::string pack_entries(const std::vector<ArchiveEntry>& entries);

}  // namespace quorin::fakes
