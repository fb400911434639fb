#pragma once
// File helpers of the recording store; every failure is the one storage error.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "lib/api_error.h"

namespace quorin::api::disk {

// Whether `path` exists (links followed); absence is no failure, anything else is.
ApiResult<bool> exists(const std::filesystem::path& path);
// Size of a regular file (links followed); nullopt when it cannot be read or is no regular file.
std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& path);
// Removes a folder tree without following links; absent is success.
ApiResult<void> remove_tree(const std::filesystem::path& path);
// Removes one file when present.
ApiResult<void> remove_file_if_present(const std::filesystem::path& path);
// Flushes a file that already exists (after a copy).
ApiResult<void> sync_file(const std::filesystem::path& path);

// Removes a staging folder when the owning operation ends, however it ends.
class StagingGuard {
 public:
  StagingGuard() = default;
  explicit StagingGuard(std::filesystem::path dir) : dir_(std::move(dir)) {}
  StagingGuard(const StagingGuard&) = delete;
  StagingGuard& operator=(const StagingGuard&) = delete;
  ~StagingGuard();

 private:
  std::filesystem::path dir_;
};

}  // namespace quorin::api::disk
