#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "quorin/platform/file_io.h"

namespace quorin::platform {

namespace {

// Repeats a call the system interrupted.
template <class Call>
auto retried(Call call) {
  for (;;) {
    auto r = call();
    if (r >= 0 || errno != EINTR) return r;
  }
}

FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::file;
  if (S_ISDIR(mode)) return FileKind::folder;
  if (S_ISLNK(mode)) return FileKind::link;
  return FileKind::other;
}

FileInfo info_of(const struct stat& st) {
  FileInfo info;
  info.kind = kind_of(st.st_mode);
  info.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  info.device = static_cast<std::uint64_t>(st.st_dev);
  info.inode = static_cast<std::uint64_t>(st.st_ino);
  info.links = static_cast<std::uint64_t>(st.st_nlink);
  info.modified_sec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  info.modified_nsec = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  info.owned_by_user = st.st_uid == ::geteuid();
  info.owned_by_root = st.st_uid == 0;
  info.writable_by_others = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  return info;
}

}  // namespace

int open_file(const std::filesystem::path& path, unsigned flags) {
  int os = O_CLOEXEC;
  switch (flags & open_flags::read_write) {
    case open_flags::read:
      os |= O_RDONLY;
      break;
    case open_flags::write:
      os |= O_WRONLY;
      break;
    default:
      os |= O_RDWR;
      break;
  }
  if (flags & open_flags::create) os |= O_CREAT;
  if (flags & open_flags::exclusive) os |= O_EXCL;
  if (flags & open_flags::truncate) os |= O_TRUNC;
  if (flags & open_flags::append) os |= O_APPEND;
  if (flags & open_flags::no_follow) os |= O_NOFOLLOW;
  if (flags & open_flags::non_blocking) os |= O_NONBLOCK;
  mode_t mode = (flags & open_flags::executable) ? 0700 : 0600;
  return retried([&] { return ::open(path.c_str(), os, mode); });
}

int open_folder(const std::filesystem::path& path, bool follow_links) {
  int os = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW);
  return retried([&] { return ::open(path.empty() ? "." : path.c_str(), os); });
}

bool close_file(int fd) { return ::close(fd) == 0; }

std::ptrdiff_t read_some(int fd, void* buffer, std::size_t size) {
  return retried([&] { return ::read(fd, buffer, size); });
}

std::ptrdiff_t write_some(int fd, const void* bytes, std::size_t size) {
  return retried([&] { return ::write(fd, bytes, size); });
}

std::ptrdiff_t read_some_at(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
  return retried([&] { return ::pread(fd, buffer, size, static_cast<off_t>(offset)); });
}

std::ptrdiff_t write_some_at(int fd, const void* bytes, std::size_t size, std::uint64_t offset) {
  return retried([&] { return ::pwrite(fd, bytes, size, static_cast<off_t>(offset)); });
}

std::ptrdiff_t copy_some(int from, int to, std::size_t size) {
  return retried([&] { return ::copy_file_range(from, nullptr, to, nullptr, size, 0); });
}

int wait_readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  return retried([&] { return ::poll(&p, 1, timeout_ms); });
}

bool seek_to(int fd, std::uint64_t offset) { return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0; }

bool set_file_size(int fd, std::uint64_t size) {
  return retried([&] { return ::ftruncate(fd, static_cast<off_t>(size)); }) == 0;
}

bool sync_file(int fd) { return ::fsync(fd) == 0; }

bool sync_file_data(int fd) { return ::fdatasync(fd) == 0; }

void start_write_back(int fd, std::uint64_t offset, std::uint64_t size) {
  (void)::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
}

std::optional<FileInfo> file_info(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return info_of(st);
}

std::optional<FileInfo> path_info(const std::filesystem::path& path, bool follow_links) {
  struct stat st {};
  if ((follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return std::nullopt;
  return info_of(st);
}

bool remove_file(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0; }

bool rename_path(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the flag: a hard link fails on an existing name just the same.
  return ::link(from.c_str(), to.c_str()) == 0 && ::unlink(from.c_str()) == 0;
}

bool exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

bool access_writable(const std::filesystem::path& folder) {
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

bool link_file(const std::filesystem::path& from, const std::filesystem::path& to, bool follow_links) {
  return ::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), follow_links ? AT_SYMLINK_FOLLOW : 0) == 0;
}

bool make_folder(const std::filesystem::path& path) { return ::mkdir(path.c_str(), 0700) == 0; }

bool sync_folder(const std::filesystem::path& path) {
  int fd = open_folder(path);
  if (fd < 0) return false;
  bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

FolderReader& FolderReader::operator=(FolderReader&& o) noexcept {
  if (this != &o) {
    FolderReader old(std::move(*this));
    dir_ = std::exchange(o.dir_, nullptr);
  }
  return *this;
}

FolderReader::~FolderReader() {
  if (dir_) ::closedir(static_cast<DIR*>(dir_));
}

std::optional<FolderReader> FolderReader::open(const std::filesystem::path& folder, bool follow_links) {
  int fd = open_folder(folder, follow_links);
  if (fd < 0) return std::nullopt;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    return std::nullopt;
  }
  FolderReader reader;
  reader.dir_ = dir;
  return reader;
}

std::optional<FolderReader::Entry> FolderReader::next() {
  for (;;) {
    errno = 0;
    dirent* d = ::readdir(static_cast<DIR*>(dir_));
    if (!d) return std::nullopt;
    std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    FileKind kind = d->d_type == DT_REG   ? FileKind::file
                    : d->d_type == DT_DIR ? FileKind::folder
                    : d->d_type == DT_LNK ? FileKind::link
                                          : FileKind::other;
    return Entry{std::move(name), kind};
  }
}

std::optional<FileInfo> FolderReader::info(const std::string& name) const {
  struct stat st {};
  if (::fstatat(::dirfd(static_cast<DIR*>(dir_)), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return info_of(st);
}

}  // namespace quorin::platform
