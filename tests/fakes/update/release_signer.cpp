#include "release_signer.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "lib/crypto.h"

namespace quorin::fakes {

namespace fs = std::filesystem;

struct ReleaseSigner::Key {
  EVP_PKEY* pkey{nullptr};
  ~Key() { EVP_PKEY_free(pkey); }
};

namespace {

std::string raw_sign(EVP_PKEY* pkey, const std::string& message) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::string sig(64, '\0');
  std::size_t len = sig.size();
  bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                           reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok || len != 64) throw std::runtime_error("Ed25519 signing failed");
  return sig;
}

std::string blake2b512(const std::string& message) {
  std::string out(64, '\0');
  unsigned len = 0;
  if (EVP_Digest(message.data(), message.size(), reinterpret_cast<unsigned char*>(out.data()), &len, EVP_blake2b512(),
                 nullptr) != 1 ||
      len != 64)
    throw std::runtime_error("BLAKE2b failed");
  return out;
}

}  // namespace

ReleaseSigner::ReleaseSigner() : key_(std::make_unique<Key>()) {
  key_->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (!key_->pkey) throw std::runtime_error("Ed25519 key generation failed");
  key_id = "\x51\x72\x6f\x6e\x74\x65\x73\x74";
}

ReleaseSigner::~ReleaseSigner() = default;

std::string ReleaseSigner::public_key() const {
  std::string pk(32, '\0');
  std::size_t len = pk.size();
  EVP_PKEY_get_raw_public_key(key_->pkey, reinterpret_cast<unsigned char*>(pk.data()), &len);
  std::string text =
      "untrusted comment: minisign public key of the update tests\n" + base64_encode("Ed" + key_id + pk) + "\n";
  return base64_encode(text);
}

std::string ReleaseSigner::sign(const std::string& message, bool prehashed) const {
  std::string signature = raw_sign(key_->pkey, prehashed ? blake2b512(message) : message);
  std::string trusted = "timestamp:1765700000\tfile:release";
  std::string global = raw_sign(key_->pkey, signature + trusted);
  std::string text = "untrusted comment: signature from the update tests\n" +
                     base64_encode(std::string(prehashed ? "ED" : "Ed") + key_id + signature) +
                     "\ntrusted comment: " + trusted + "\n" + base64_encode(global) + "\n";
  return base64_encode(text);
}

std::string manifest_json(const ManifestFields& m) {
  json::Writer w;
  w.begin_object()
      .member("schema", 1)
      .member("app", "com.varnex.quorin")
      .member("platform", m.platform)
      .member("version", m.version)
      .member("sha256", m.sha256)
      .member("size", m.size)
      .member("issued_at", m.issued_at)
      .member("expires_at", m.expires_at)
      .end_object();
  return w.take();
}

json::Value signed_envelope(const ReleaseSigner& signer, const std::string& manifest_text) {
  return json::Value{{"payload", base64_encode(manifest_text)}, {"signature", signer.sign(manifest_text, false)}};
}

std::string artifact_path(const std::string& version, const std::string& artifact) {
  return "/quorin/releases/" + version + "/" + sha256_hex(artifact) + "/Varnex.Quorin.linux.tar.gz";
}

json::Value release_feed(const ReleaseSigner& signer, const FeedRelease& release) {
  ManifestFields m;
  m.version = release.version;
  m.sha256 = sha256_hex(release.artifact);
  m.size = release.artifact.size();
  m.issued_at = release.now;
  m.expires_at = release.now + 86400;
  json::Value entry{{"quorin_release", signed_envelope(signer, manifest_json(m))},
                    {"url", "https://" + release.host + artifact_path(release.version, release.artifact)},
                    {"signature", signer.sign(release.artifact)}};
  return json::Value{{"version", release.version},
                     {"notes", release.notes},
                     {"pub_date", "2026-12-14T00:00:00Z"},
                     {"platforms", {{"linux-x86_64", entry}}}};
}

namespace {

struct Writer {
  archive* a{archive_write_new()};
  std::string out;
  Writer() {
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    archive_write_set_bytes_in_last_block(a, 1);
    archive_write_open(a, this, nullptr, &Writer::write, nullptr);
  }
  static la_ssize_t write(archive*, void* self, const void* data, size_t n) {
    static_cast<Writer*>(self)->out.append(static_cast<const char*>(data), n);
    return static_cast<la_ssize_t>(n);
  }
  void add(const ArchiveEntry& e) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    if (e.kind == ArchiveEntry::Kind::folder) {
      archive_entry_set_filetype(entry, AE_IFDIR);
      archive_entry_set_perm(entry, 0755);
    } else if (e.kind == ArchiveEntry::Kind::symlink) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.link_target.c_str());
      archive_entry_set_perm(entry, 0777);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, e.executable ? 0755 : 0644);
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    }
    archive_write_header(a, entry);
    if (e.kind == ArchiveEntry::Kind::file && !e.content.empty())
      archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  std::string finish() {
    archive_write_close(a);
    archive_write_free(a);
    return std::move(out);
  }
};

}  // namespace

std::string pack_entries(const std::vector<ArchiveEntry>& entries) {
  Writer w;
  for (const auto& e : entries) w.add(e);
  return w.finish();
}

std::string pack_folder(const fs::path& folder) {
  std::vector<ArchiveEntry> entries;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    auto relative = fs::relative(it->path(), folder).string();
    if (it->is_symlink()) continue;
    if (it->is_directory()) {
      entries.push_back({relative, {}, false, ArchiveEntry::Kind::folder});
    } else if (it->is_regular_file()) {
      std::ifstream in(it->path(), std::ios::binary);
      std::ostringstream content;
      content << in.rdbuf();
      bool exec = (fs::status(it->path()).permissions() & fs::perms::owner_exec) != fs::perms::none;
      entries.push_back({relative, content.str(), exec});
    }
  }
  return pack_entries(entries);
}

}  // namespace quorin::fakes
