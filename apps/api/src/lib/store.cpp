#include "lib/store.h"

#include <cerrno>
#include <cstdio>

#include <quorin/platform/file_io.h>

#include "lib/uuid.h"

namespace quorin::api {

namespace fs = std::filesystem;

void UniqueFd::reset() {
  if (fd_ >= 0) platform::close_file(fd_);
  fd_ = -1;
}

ApiError storage_error() { return ApiError::transient(ErrorCode::storage_failed, std::string(kStorageFailedMessage)); }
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
    if (!platform::remove_file(it->path()) && errno != ENOENT)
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
  if (!platform::make_folder(dir) && errno != EEXIST) return std::unexpected(storage_error());
  if (!fs::is_directory(dir, ec)) return std::unexpected(storage_error());
  return {};
}

ApiResult<UniqueFd> create_store_file(const fs::path& path) {
  int fd = platform::open_file(
      path, platform::open_flags::write | platform::open_flags::create | platform::open_flags::truncate);
  if (fd < 0) return std::unexpected(storage_io_error(std::error_code(errno, std::generic_category())));
  return UniqueFd(fd);
}

ApiResult<void> rename_store_file(const fs::path& from, const fs::path& to) {
  if (!platform::rename_path(from, to))
    return std::unexpected(storage_io_error(std::error_code(errno, std::generic_category())));
  return {};
}

ApiResult<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    auto n = platform::write_some(fd, bytes.data(), bytes.size());
    if (n <= 0) return std::unexpected(storage_error());
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

ApiResult<void> sync_dir(const fs::path& dir) {
  if (!platform::sync_folder(dir)) return std::unexpected(storage_error());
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
  namespace open = platform::open_flags;
  UniqueFd fd(platform::open_file(tmp, open::write | open::create | open::exclusive | open::no_follow));
  if (!fd) return std::unexpected(storage_io_error(std::error_code(errno, std::generic_category())));
  auto written = write_all(fd.get(), text);
  if (written && !platform::sync_file(fd.get())) written = std::unexpected(storage_error());
  fd.reset();
  if (written) written = rename_store_file(tmp, absolute);
  if (!written && failed == FailedTemporary::remove) platform::remove_file(tmp);
  if (!written) return written;  // the target is untouched
  return sync_dir(absolute.parent_path());
}

int rename_no_replace(const fs::path& from, const fs::path& to) {
  return platform::rename_no_replace(from, to) ? 0 : errno;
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
  int fd = platform::open_file(path, platform::open_flags::read);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  UniqueFd guard(fd);
  std::string out;
  if (auto info = platform::file_info(fd); info && info->size > 0) out.reserve(static_cast<std::size_t>(info->size));
  char buf[65536];
  for (;;) {
    auto n = platform::read_some(fd, buf, sizeof buf);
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
