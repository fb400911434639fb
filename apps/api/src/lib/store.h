#pragma once
// Durable documents: every write goes to a fresh temporary file beside its target, is flushed,
// then renamed over the target, so a reader sees the old document or the whole new one.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "lib/api_error.h"
#include "lib/json.h"

namespace quorin::api {

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_{-1};
};

// A working file owned by the value: dropping it deletes the file (failures ignored).
class TempFile {
 public:
  TempFile() = default;
  explicit TempFile(std::filesystem::path path) : path_(std::move(path)) {}
  TempFile(TempFile&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  TempFile& operator=(TempFile&& o) noexcept;
  ~TempFile();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline constexpr std::string_view kStorageFailedMessage =
    "Storage operation failed; check free space and data-directory permissions. Retained audio is not removed.";

// The one storage error; the cause is dropped on purpose so no reply can reveal it.
ApiError storage_error();
ApiError storage_io_error(const std::error_code& cause);
ApiError storage_json_error(std::string_view cause);

// The temporary name beside `target`: its extension replaced by a new UUID and ".tmp".
std::filesystem::path temporary_path_for(const std::filesystem::path& target);
// Whether `name` has that form ("<stem>.<uuid>.tmp"), for any stem or for `stem` alone.
bool is_temporary_name(std::string_view name, std::optional<std::string_view> stem = std::nullopt);
// Removes the temporary files that interrupted writes left in `dir` (every stem, or `stem`
// alone where other writers share the folder). Only for a store's opening, when none of its
// writes can be running; an absent folder has none.
ApiResult<void> sweep_temporary_files(const std::filesystem::path& dir,
                                      std::optional<std::string_view> stem = std::nullopt);

ApiResult<void> ensure_store_dir(const std::filesystem::path& dir);
// Opens for writing, creating or truncating; close-on-exec, mode 0600.
ApiResult<UniqueFd> create_store_file(const std::filesystem::path& path);
ApiResult<void> rename_store_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Writes all of `bytes` to `fd`; a write that accepts nothing is a failure.
ApiResult<void> write_all(int fd, std::string_view bytes);
// Flushes the folder so a rename inside it is durable.
ApiResult<void> sync_dir(const std::filesystem::path& dir);

// Replaces `target` with `text` (already serialised compact JSON): writes "<stem>.<uuid>.tmp"
// beside it (a new file, 0600), flushes it, renames it over the target and flushes the folder. A
// reader, or the next start after a crash, finds the whole old text or the whole new one. The
// folder must exist. On failure the target is untouched; the service's stores leave the temporary
// file in place, the shell's documents have it removed.
enum class FailedTemporary { keep, remove };
ApiResult<void> write_store_text(const std::filesystem::path& target, std::string_view text,
                                 FailedTemporary failed = FailedTemporary::keep);

inline std::string to_json_text(const json::Value& v) { return v.dump(); }

// Replaces `target` with the JSON form of `value` (found by ADL as `to_json_text(value)`).
template <class T>
ApiResult<void> write_store_json(const std::filesystem::path& target, const T& value) {
  return write_store_text(target, to_json_text(value));
}

// Reads the whole file and parses it strictly.
ApiResult<json::Value> read_store_json(const std::filesystem::path& path);

// Reads and converts with `T::from_json(const json::Value&) -> Result<T, std::string>`.
template <class T>
ApiResult<T> read_store_record(const std::filesystem::path& path) {
  auto value = TRY(read_store_json(path));
  auto record = T::from_json(value);
  if (!record) return std::unexpected(storage_json_error(record.error()));
  return std::move(*record);
}

// Renames without ever replacing an existing file. Answers 0 or the errno of the failure.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames a damaged document beside itself to "<name>.damaged-<unix ms>", never replacing a file.
ApiResult<std::filesystem::path> set_aside_damaged(const std::filesystem::path& path, std::uint64_t now_ms);

// Reads a whole small file.
Result<std::string, std::error_code> read_file(const std::filesystem::path& path);

}  // namespace quorin::api
