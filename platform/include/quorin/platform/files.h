#pragma once
// File-system facilities the program needs from the operating system: private folders,
// exclusive lock files and removal that never follows links.
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace quorin::platform {

struct PlatformError {
  std::error_code code;  // the operating system's error, or permission_denied for a refusal
  std::string text;
};

inline constexpr const char* kPrivateStorageRefusal =
    "Private storage requires an owned directory without links or reparse points.";

// Checks that `dir` is a folder (not a link) owned by the effective user, then restricts it to
// its owner: mode 0700 and no POSIX access lists. Every call repeats every step.
std::expected<void, PlatformError> secure_private_directory(const std::filesystem::path& dir);

// Walks an absolute path without ".." from the root, creating missing folders (0700) one level
// at a time and refusing any component that is a link or not a folder, then secures the last.
std::expected<void, PlatformError> check_private_dir(const std::filesystem::path& dir);

// An exclusive lock on a lock file, held while the object lives.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FileLock& operator=(FileLock&& o) noexcept;
  ~FileLock();
  bool held() const { return fd_ >= 0; }

  enum class Failure { busy, io };
  struct Error {
    Failure kind;
    PlatformError cause;
  };
  // Opens (creating, 0600) and locks without waiting. After locking, the descriptor must still be
  // the file at `path` (same device and inode), so a replaced lock file cannot admit two owners.
  static std::expected<FileLock, Error> try_acquire(const std::filesystem::path& path);

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_{-1};
};

// Removes a folder tree; links inside it are removed as links, never followed.
std::expected<void, PlatformError> remove_tree(const std::filesystem::path& path);

}  // namespace quorin::platform
