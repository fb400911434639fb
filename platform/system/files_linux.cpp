#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "quorin/platform/files.h"

namespace quorin::platform {

namespace {

PlatformError os_error(const char* what) {
  int e = errno;
  return {std::error_code(e, std::generic_category()), std::string(what) + ": " + std::strerror(e)};
}

PlatformError refusal() { return {std::make_error_code(std::errc::permission_denied), kPrivateStorageRefusal}; }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::expected<void, PlatformError> secure_fd(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(os_error("fstat"));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return std::unexpected(refusal());
  if (::fchmod(fd, 0700) != 0) return std::unexpected(os_error("fchmod"));
  // Access lists could grant others more than the mode bits show; drop them.
  for (const char* name : {"system.posix_acl_access", "system.posix_acl_default"}) {
    if (::fremovexattr(fd, name) != 0 && errno != ENODATA && errno != ENOTSUP && errno != EOPNOTSUPP)
      return std::unexpected(os_error("fremovexattr"));
  }
  return {};
}

}  // namespace

std::expected<void, PlatformError> secure_private_directory(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return std::unexpected(refusal());
    return std::unexpected(os_error("open"));
  }
  Fd guard(fd);
  return secure_fd(fd);
}

std::expected<void, PlatformError> check_private_dir(const std::filesystem::path& dir) {
  if (!dir.is_absolute()) return std::unexpected(refusal());
  for (const auto& part : dir)
    if (part == "..") return std::unexpected(refusal());
  Fd current(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (current.get() < 0) return std::unexpected(os_error("open /"));
  for (const auto& part : dir.relative_path()) {
    if (part.empty() || part == ".") continue;
    int next = ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT) {
      if (::mkdirat(current.get(), part.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(os_error("mkdir"));
      next = ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) {
      if (errno == ELOOP || errno == ENOTDIR) return std::unexpected(refusal());
      return std::unexpected(os_error("open"));
    }
    current.reset(next);
  }
  return secure_fd(current.get());
}

FileLock& FileLock::operator=(FileLock&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<FileLock, FileLock::Error> FileLock::try_acquire(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(Error{Failure::io, os_error("open lock file")});
  Fd guard(fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::unexpected(Error{Failure::busy, os_error("flock")});
    return std::unexpected(Error{Failure::io, os_error("flock")});
  }
  struct stat by_fd {
  }, by_path{};
  if (::fstat(fd, &by_fd) != 0 || ::stat(path.c_str(), &by_path) != 0 || by_fd.st_dev != by_path.st_dev ||
      by_fd.st_ino != by_path.st_ino)
    return std::unexpected(
        Error{Failure::busy,
              {std::make_error_code(std::errc::device_or_resource_busy), "lock file was replaced while locking"}});
  return FileLock(guard.release());
}

std::expected<void, PlatformError> remove_tree(const std::filesystem::path& path) {
  std::error_code ec;
  // remove_all removes symbolic links themselves and never descends through them.
  std::filesystem::remove_all(path, ec);
  if (ec) return std::unexpected(PlatformError{ec, "remove " + path.string() + ": " + ec.message()});
  return {};
}

}  // namespace quorin::platform
