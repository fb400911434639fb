#include "startup/runtime_manifest.h"

#include <fstream>
#include <system_error>

#include "lib/crypto.h"
#include "lib/json.h"
#include "lib/store.h"

namespace quorin::desktop {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> application_dir() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::unexpected(kAppPathUnavailable);
  return exe.parent_path();
}

namespace {

std::expected<Resource, std::string> read_resource(const json::Value& v) {
  const json::Value *path = nullptr, *bytes = nullptr, *sha = nullptr;
  if (v.is_array()) {
    if (v.size() != 3) return std::unexpected(kManifestInvalid);
    path = &v[0], bytes = &v[1], sha = &v[2];
  } else if (v.is_object()) {
    auto find = [&](const char* k) { return v.contains(k) ? &v.at(k) : nullptr; };
    path = find("path"), bytes = find("bytes"), sha = find("sha256");
    if (!path || !bytes || !sha) return std::unexpected(kManifestInvalid);
  } else {
    return std::unexpected(kManifestInvalid);
  }
  auto size = json::as_u64(*bytes);
  if (!path->is_string() || !size || !sha->is_string()) return std::unexpected(kManifestInvalid);
  return Resource{path->get<std::string>(), *size, sha->get<std::string>()};
}

}  // namespace

std::expected<std::vector<Resource>, std::string> read_manifest(std::string_view text) {
  auto doc = json::parse_strict(text);
  if (!doc || !doc->is_array()) return std::unexpected(kManifestInvalid);
  std::vector<Resource> out;
  for (const auto& entry : *doc) out.push_back(TRY(read_resource(entry)));
  return out;
}

bool is_valid_resource_path(std::string_view path) {
  if (path.size() < 8 || (path.substr(0, 8) != "runtime/" && path.substr(0, 8) != "notices/")) return false;
  // Read as a Windows path would be: both slashes separate, "." and empty parts are skipped.
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    auto part = path.substr(start, end - start);
    // A NUL would cut the path short when it is opened.
    if (part == ".." || part.find('\0') != std::string_view::npos) return false;
    start = end + 1;
  }
  return true;
}

std::expected<FileDigest, std::string> sha256_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + path.string());
  Sha256 sha;
  std::string buffer(1 << 20, '\0');
  FileDigest digest;
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    auto n = static_cast<std::size_t>(in.gcount());
    sha.update(std::string_view(buffer.data(), n));
    digest.bytes += n;
  }
  if (in.bad()) return std::unexpected("cannot read " + path.string());
  digest.sha256 = sha.finish_hex();
  return digest;
}

std::expected<void, std::string> verify_packaged_runtime(const fs::path& app_dir, bool manifest_required) {
  auto manifest_path = app_dir / "runtime-manifest.json";
  std::error_code ec;
  if (!fs::exists(manifest_path, ec)) {
    if (manifest_required) return std::unexpected(kRuntimeFileMissing);
    return {};
  }
  auto text = api::read_file(manifest_path);
  if (!text) return std::unexpected(kManifestUnreadable);
  auto entries = TRY(read_manifest(*text));
  for (const auto& entry : entries) {
    if (!is_valid_resource_path(entry.path)) return std::unexpected(kInvalidResourcePath);
    auto digest = sha256_file(app_dir / entry.path);
    if (!digest) return std::unexpected(kRuntimeFileMissing);
    if (digest->bytes != entry.bytes || digest->sha256 != entry.sha256) return std::unexpected(kRuntimeFileDamaged);
  }
  return {};
}

}  // namespace quorin::desktop
