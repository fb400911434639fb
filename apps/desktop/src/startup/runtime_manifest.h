#pragma once
// The packaged runtime check: every file listed in "runtime-manifest.json" beside the program
// must have its listed size and SHA-256 before the service is pointed at it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace quorin::desktop {

inline constexpr const char* kAppPathUnavailable = "Application path unavailable.";
inline constexpr const char* kManifestUnreadable = "Runtime manifest is unreadable.";
inline constexpr const char* kManifestInvalid = "Runtime manifest is invalid.";
inline constexpr const char* kInvalidResourcePath = "Invalid packaged resource path.";
inline constexpr const char* kRuntimeFileMissing = "A packaged runtime file is missing. Repair the installation.";
inline constexpr const char* kRuntimeFileDamaged =
    "A packaged runtime file is damaged. Repair the installation; saved data is retained.";

struct Resource {
  std::string path;
  std::uint64_t bytes{0};
  std::string sha256;
};

// The folder of the running executable.
std::expected<std::filesystem::path, std::string> application_dir();

// Reads the manifest's text: an array of {path, bytes, sha256} objects (other keys skipped) or
// three-element arrays in that order.
std::expected<std::vector<Resource>, std::string> read_manifest(std::string_view text);

// "runtime/" or "notices/" first, and no parent, root or drive component anywhere.
bool is_valid_resource_path(std::string_view path);

// Size and lower-case hex SHA-256 of a file, read in 1 MiB chunks.
struct FileDigest {
  std::uint64_t bytes{0};
  std::string sha256;
};
std::expected<FileDigest, std::string> sha256_file(const std::filesystem::path& path);

// A missing manifest is accepted only when `manifest_required` is false (development builds).
std::expected<void, std::string> verify_packaged_runtime(const std::filesystem::path& app_dir, bool manifest_required);

}  // namespace quorin::desktop
