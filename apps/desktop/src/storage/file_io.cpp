#include "storage/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quorin::desktop::storage {

namespace fs = std::filesystem;

std::optional<UniqueFd> create_new_file(const fs::path& path, int access_mode) {
  int fd = ::open(path.c_str(), access_mode | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::nullopt;
  return UniqueFd(fd);
}

std::optional<UniqueFd> open_existing(const fs::path& path, int access_mode) {
  int fd = ::open(path.c_str(), access_mode | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  return UniqueFd(fd);
}

namespace {

// Moves every byte with pread or pwrite, retrying interruptions; moving nothing is a failure.
template <class Byte, class Call>
bool transfer_all(Call call, int fd, std::span<Byte> bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    ssize_t n = call(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace

bool write_all_at(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  return transfer_all(::pwrite, fd, bytes, offset);
}

bool read_exact_at(int fd, std::span<std::uint8_t> bytes, std::uint64_t offset) {
  return transfer_all(::pread, fd, bytes, offset);
}

std::optional<std::uint64_t> file_size(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0 || st.st_size < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

bool set_file_size(int fd, std::uint64_t size) {
  for (;;) {
    if (::ftruncate(fd, static_cast<off_t>(size)) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool flush_data(int fd) { return ::fdatasync(fd) == 0; }

bool create_private_dirs(const fs::path& dir) {
  if (dir.empty()) return false;
  fs::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  std::error_code ec;
  return fs::is_directory(dir, ec);
}

}  // namespace quorin::desktop::storage
