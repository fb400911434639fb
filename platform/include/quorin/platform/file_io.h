#pragma once
// File access below the stores: descriptors and path operations. Every descriptor is
// close-on-exec, every file created is 0600 and every folder 0700, and interrupted calls are
// retried. A failure answers -1, false or nothing and leaves the system's error in errno, as the
// C library does, so callers keep their own error replies.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace quorin::platform {

// How open_file opens; combine with |. Exactly one of read, write and read_write.
namespace open_flags {
inline constexpr unsigned read = 1;
inline constexpr unsigned write = 2;
inline constexpr unsigned read_write = 3;
inline constexpr unsigned create = 4;     // create when absent
inline constexpr unsigned exclusive = 8;  // with create: only a new file
inline constexpr unsigned truncate = 16;
inline constexpr unsigned append = 32;
inline constexpr unsigned no_follow = 64;      // a link as the last component is refused (ELOOP)
inline constexpr unsigned executable = 128;    // a new file is 0700 instead of 0600
inline constexpr unsigned non_blocking = 256;  // opening a pipe or device never waits
}  // namespace open_flags

// A descriptor, or -1.
int open_file(const std::filesystem::path& path, unsigned flags);
// A folder opened for flushing; with `follow_links` false a link in its place is refused
// (ENOTDIR or ELOOP).
int open_folder(const std::filesystem::path& path, bool follow_links = true);
// False when the close reported an error (the descriptor is gone either way).
bool close_file(int fd);

// Some bytes, 0 at the end of the file, -1 on failure.
std::ptrdiff_t read_some(int fd, void* buffer, std::size_t size);
std::ptrdiff_t write_some(int fd, const void* bytes, std::size_t size);
std::ptrdiff_t read_some_at(int fd, void* buffer, std::size_t size, std::uint64_t offset);
std::ptrdiff_t write_some_at(int fd, const void* bytes, std::size_t size, std::uint64_t offset);
// Copies up to `size` bytes inside the kernel from the current positions; -1 where the file
// systems cannot (the caller then copies through a buffer).
std::ptrdiff_t copy_some(int from, int to, std::size_t size);
// 1 when a read would not block, 0 after `timeout_ms` without, -1 on failure.
int wait_readable(int fd, int timeout_ms);

bool seek_to(int fd, std::uint64_t offset);
bool set_file_size(int fd, std::uint64_t size);
// Data and metadata reach the volume.
bool sync_file(int fd);
// Data and the size reach the volume.
bool sync_file_data(int fd);
// Starts writing a range back without waiting (a hint; failures are ignored).
void start_write_back(int fd, std::uint64_t offset, std::uint64_t size);

enum class FileKind { file, folder, link, other };

struct FileInfo {
  FileKind kind{FileKind::other};
  std::uint64_t size{0};
  std::uint64_t device{0};
  std::uint64_t inode{0};
  std::uint64_t links{0};
  // The last change of the content: seconds since the epoch, and nanoseconds within that second.
  std::int64_t modified_sec{0};
  std::int64_t modified_nsec{0};
  bool owned_by_user{false};  // the effective user of this process
  bool owned_by_root{false};
  bool writable_by_others{false};  // group or others may write
};

std::optional<FileInfo> file_info(int fd);
// Links are followed unless `follow_links` is false (then a link describes itself).
std::optional<FileInfo> path_info(const std::filesystem::path& path, bool follow_links = true);

bool remove_file(const std::filesystem::path& path);
// Replaces `to` when it exists.
bool rename_path(const std::filesystem::path& from, const std::filesystem::path& to);
// Never replaces an existing `to` (EEXIST).
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// Swaps two existing names in one step (both stay); false where the file system cannot.
bool exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);
// Whether this user may create and remove names in the folder.
bool access_writable(const std::filesystem::path& folder);
// A second name for a file; never replaces an existing `to`. With `follow_links` a link as `from`
// names its target; else the new name is a second name of the link itself.
bool link_file(const std::filesystem::path& from, const std::filesystem::path& to, bool follow_links = false);
// One folder (0700); its parent must exist.
bool make_folder(const std::filesystem::path& path);
// Flushes a folder so a rename or a new name inside it is durable.
bool sync_folder(const std::filesystem::path& path);

// The entries of one folder, "." and ".." left out.
class FolderReader {
 public:
  struct Entry {
    std::string name;
    FileKind kind{FileKind::other};  // from the listing itself; `other` when it does not say
  };

  FolderReader() = default;
  FolderReader(FolderReader&& o) noexcept : dir_(std::exchange(o.dir_, nullptr)) {}
  FolderReader& operator=(FolderReader&& o) noexcept;
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;
  ~FolderReader();

  // With `follow_links` false a link in the folder's place is refused (ENOTDIR or ELOOP).
  static std::optional<FolderReader> open(const std::filesystem::path& folder, bool follow_links = true);
  // The next entry; nothing at the end (errno 0) or on a failure (errno set).
  std::optional<Entry> next();
  // An entry's own metadata, never its target's.
  std::optional<FileInfo> info(const std::string& name) const;

 private:
  void* dir_{nullptr};
};

}  // namespace quorin::platform
