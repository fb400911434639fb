#pragma once
// Measures disk usage under a set of folders: bytes and directory entries strictly below each
// root, never following links, counting a hard-linked file once per root.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "lib/api_error.h"
#include "limits/limits.h"

namespace quorin::api {

struct PathUsage {
  std::uint64_t bytes{0};
  std::uint64_t entries{0};
  bool operator==(const PathUsage&) const = default;
};

struct StorageScan {
  // One row per distinct root (normalised), zeros for roots that do not exist.
  std::map<std::filesystem::path, PathUsage> usage;
  std::uint64_t audio_bytes{0};

  PathUsage at(const std::filesystem::path& root) const;
};

// Lexically normal form without a trailing separator, so two spellings of a folder are one key.
std::filesystem::path normalize_storage_path(const std::filesystem::path& p);
// True when `outer`'s components are a leading sequence of `inner`'s (equal paths included).
bool path_starts_with(const std::filesystem::path& inner, const std::filesystem::path& outer);

// Walks the outermost roots once; nested roots are credited during that walk. With an
// `audio_base`, files at recordings/<any>/{audio,prepared.pcm} and native-recordings/<any>/
// {audio.wav,...} below it are totalled too. A folder that vanishes is skipped; any other listing
// failure is the storage error.
ApiResult<StorageScan> scan_storage_tree(std::vector<std::filesystem::path> roots,
                                         std::optional<std::filesystem::path> audio_base);

// The measurement every caller uses; it blocks the calling thread for the walk.
ApiResult<StorageScan> measure_storage_usage(std::vector<std::filesystem::path> roots,
                                             std::optional<std::filesystem::path> audio_base);

}  // namespace quorin::api
