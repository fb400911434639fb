#include "lib/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "lib/uuid.h"

namespace quorin::api {

namespace fs = std::filesystem;

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

ApiError storage_error() {
  return ApiError::make(ErrorCode::storage_failed, std::string(kStorageFailedMessage), true);
}
ApiError storage_io_error(const std::error_code&) { return storage_error(); }
ApiError storage_json_error(std::string_view) { return storage_error(); }

fs::path temporary_path_for(const fs::path& target) {
  std::string name = target.filename().string();
  auto dot = name.rfind('.');
  std::string stem = (dot == std::string::npos || dot == 0 || name == "..") ? name : name.substr(0, dot);
  return target.parent_path() / (stem + "." + Uuid::generate_v4().str() + ".tmp");
}

bool is_temporary_name(std::string_view name, std::optional<std::string_view> stem) {
  constexpr std::size_t kTail = 1 + 36 + 4;  // ".<uuid>.tmp"
  if (!name.ends_with(".tmp") || name.size() < kTail || name[name.size() - kTail] != '.') return false;
  if (stem && name.substr(0, name.size() - kTail) != *stem) return false;
  return is_canonical_uuid(name.substr(name.size() - kTail + 1, 36));
}

ApiResult<void> sweep_temporary_files(const fs::path& dir, std::optional<std::string_view> stem) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    auto name = it->path().filename().string();
    if (!is_temporary_name(name, stem)) continue;
    auto status = it->symlink_status(ec);
    if (ec) break;
    if (status.type() == fs::file_type::directory) continue;
    if (::unlink(it->path().c_str()) != 0 && errno != ENOENT)
      return std::unexpected(storage_io_error(std::error_code(errno, std::generic_category())));
  }
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(storage_io_error(ec));
  return {};
}

ApiResult<void> ensure_store_dir(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  // Every missing level is created owner-only.
  auto parent = dir.parent_path();
  if (!parent.empty() && parent != dir) TRY(ensure_store_dir(parent));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(storage_error());
  if (!fs::is_directory(dir, ec)) return std::unexpected(storage_error());
  return {};
}

ApiResult<UniqueFd> create_store_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(storage_io_error(std::error_code(errno, std::generic_category())));
  return UniqueFd(fd);
}

ApiResult<void> rename_store_file(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    return std::unexpected(storage_io_error(std::error_code(errno, std::generic_category())));
  return {};
}

ApiResult<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(storage_error());
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

ApiResult<void> sync_dir(const fs::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(storage_error());
  UniqueFd guard(fd);
  if (::fsync(fd) != 0) return std::unexpected(storage_error());
  return {};
}

ApiResult<void> write_store_text(const fs::path& target, std::string_view text, FailedTemporary failed) {
  // An absolute path keeps the rename and the folder flush on the same folder whatever the
  // working directory does meanwhile.
  std::error_code ec;
  const fs::path absolute = target.empty() ? fs::path() : fs::absolute(target, ec);
  if (ec || !absolute.has_filename()) return std::unexpected(storage_error());
  const fs::path tmp = temporary_path_for(absolute);
  // Only a new file: a name that exists is not ours to write or remove.
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return std::unexpected(storage_io_error(std::error_code(errno, std::generic_category())));
  auto written = write_all(fd.get(), text);
  if (written && ::fsync(fd.get()) != 0) written = std::unexpected(storage_error());
  fd.reset();
  if (written) written = rename_store_file(tmp, absolute);
  if (!written && failed == FailedTemporary::remove) ::unlink(tmp.c_str());
  if (!written) return written;  // the target is untouched
  return sync_dir(absolute.parent_path());
}

int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err != EINVAL && err != ENOSYS) return err;
  // File systems without the flag: a hard link fails on an existing name just the same.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) != 0) return errno;
  return 0;
}

ApiResult<fs::path> set_aside_damaged(const fs::path& path, std::uint64_t now_ms) {
  // A second damaged copy within the same millisecond takes the next free number.
  for (std::uint64_t n = 0; n < 1000; ++n) {
    fs::path target = path;
    target += ".damaged-" + std::to_string(now_ms + n);
    int err = rename_no_replace(path, target);
    if (err == 0) {
      TRY(sync_dir(path.parent_path()));
      return target;
    }
    if (err != EEXIST) return std::unexpected(storage_io_error(std::error_code(err, std::generic_category())));
  }
  return std::unexpected(storage_error());
}

Result<std::string, std::error_code> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  UniqueFd guard(fd);
  std::string out;
  struct stat st{};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

ApiResult<json::Value> read_store_json(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return std::unexpected(storage_io_error(text.error()));
  auto value = json::parse_strict(*text);
  if (!value) return std::unexpected(storage_json_error(value.error()));
  return std::move(*value);
}

TempFile& TempFile::operator=(TempFile&& o) noexcept {
  if (this != &o) {
    TempFile old(std::move(*this));
    path_ = std::exchange(o.path_, {});
  }
  return *this;
}

TempFile::~TempFile() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

}  // namespace quorin::api
