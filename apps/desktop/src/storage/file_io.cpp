#include "storage/file_io.h"

#include <cerrno>

namespace quorin::desktop::storage {

namespace fs = std::filesystem;

std::optional<UniqueFd> create_new_file(const fs::path& path, unsigned access) {
  namespace open = platform::open_flags;
  int fd = platform::open_file(path, access | open::create | open::exclusive | open::no_follow);
  if (fd < 0) return std::nullopt;
  return UniqueFd(fd);
}

std::optional<UniqueFd> open_existing(const fs::path& path, unsigned access) {
  int fd = platform::open_file(path, access | platform::open_flags::no_follow);
  if (fd < 0) return std::nullopt;
  return UniqueFd(fd);
}

namespace {

// Moves every byte with positioned reads or writes; moving nothing is a failure.
template <class Byte, class Call>
bool transfer_all(Call call, int fd, std::span<Byte> bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    auto n = call(fd, bytes.data(), bytes.size(), offset);
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace

bool write_all_at(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  return transfer_all(platform::write_some_at, fd, bytes, offset);
}

bool read_exact_at(int fd, std::span<std::uint8_t> bytes, std::uint64_t offset) {
  return transfer_all(platform::read_some_at, fd, bytes, offset);
}

std::optional<std::uint64_t> file_size(int fd) {
  auto info = platform::file_info(fd);
  if (!info) return std::nullopt;
  return info->size;
}

bool set_file_size(int fd, std::uint64_t size) { return platform::set_file_size(fd, size); }

bool flush_data(int fd) { return platform::sync_file_data(fd); }

bool create_private_dirs(const fs::path& dir) {
  if (dir.empty()) return false;
  fs::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    if (!platform::make_folder(prefix) && errno != EEXIST) return false;
  }
  std::error_code ec;
  return fs::is_directory(dir, ec);
}

}  // namespace quorin::desktop::storage
