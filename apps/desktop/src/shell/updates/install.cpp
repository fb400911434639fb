#include "shell/updates/install.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

#include "quorin/platform/file_io.h"
#include "quorin/platform/files.h"
#include "quorin/platform/random.h"

namespace quorin::desktop {

namespace {

namespace fs = std::filesystem;
namespace fio = quorin::platform;

// Bounds on what one archive may unpack to, so a small artifact cannot fill the disk.
constexpr std::uint64_t kMaxUnpackedBytes = 4ULL << 30;
constexpr std::uint64_t kMaxEntries = 100'000;

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

// A relative path of plain names: no root, no "..", no ".", no empty component.
std::optional<fs::path> safe_relative(std::string_view name) {
  while (name.starts_with("./")) name.remove_prefix(2);
  while (name.ends_with('/')) name.remove_suffix(1);
  if (name.empty() || name.starts_with('/')) return std::nullopt;
  fs::path out;
  std::size_t start = 0;
  for (;;) {
    auto slash = name.find('/', start);
    auto piece = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (piece.empty() || piece == "." || piece == ".." || piece.find('\0') != std::string_view::npos)
      return std::nullopt;
    out /= std::string(piece);
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    auto n = fio::write_some(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Folders on the way to an entry that the archive did not list.
bool make_parents(const fs::path& root, const fs::path& relative) {
  fs::path at = root;
  for (auto it = relative.begin(); it != relative.end(); ++it) {
    if (std::next(it) == relative.end()) break;
    at /= *it;
    auto info = fio::path_info(at, false);
    if (info && info->kind == fio::FileKind::folder) continue;
    if (info || !fio::make_folder(at)) return false;
  }
  return true;
}

bool unpack(std::string_view bytes, const fs::path& root) {
  std::unique_ptr<archive, ArchiveDeleter> a(archive_read_new());
  if (!a || archive_read_support_filter_gzip(a.get()) != ARCHIVE_OK ||
      archive_read_support_format_tar(a.get()) != ARCHIVE_OK ||
      archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return false;
  std::uint64_t total = 0, entries = 0;
  archive_entry* entry = nullptr;
  for (;;) {
    int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) return entries > 0;
    if (r != ARCHIVE_OK || ++entries > kMaxEntries) return false;
    const char* name = archive_entry_pathname(entry);
    auto relative = name ? safe_relative(name) : std::nullopt;
    if (!relative) {
      if (name && (std::string_view(name) == "." || std::string_view(name) == "./")) continue;
      return false;
    }
    if (!make_parents(root, *relative)) return false;
    auto target = root / *relative;
    auto type = archive_entry_filetype(entry);
    if (archive_entry_hardlink(entry)) return false;
    if (type == AE_IFDIR) {
      auto info = fio::path_info(target, false);
      if (info && info->kind == fio::FileKind::folder) continue;
      if (info || !fio::make_folder(target)) return false;
      continue;
    }
    if (type != AE_IFREG) return false;  // links, devices and pipes have no place in a release
    unsigned flags =
        fio::open_flags::write | fio::open_flags::create | fio::open_flags::exclusive | fio::open_flags::no_follow;
    if (archive_entry_perm(entry) & 0100) flags |= fio::open_flags::executable;
    int fd = fio::open_file(target, flags);
    if (fd < 0) return false;
    bool ok = true;
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    std::uint64_t written = 0;
    for (;;) {
      int rr = archive_read_data_block(a.get(), &block, &size, &offset);
      if (rr == ARCHIVE_EOF) break;
      if (rr != ARCHIVE_OK || offset < 0 || static_cast<std::uint64_t>(offset) != written) {
        ok = false;
        break;
      }
      total += size;
      written += size;
      if (total > kMaxUnpackedBytes || !write_all(fd, block, size)) {
        ok = false;
        break;
      }
    }
    ok = fio::sync_file(fd) && ok;
    ok = fio::close_file(fd) && ok;
    if (!ok) return false;
  }
}

}  // namespace

bool application_folder_writable(const fs::path& app_dir) {
  if (app_dir.empty()) return false;
  auto parent = app_dir.parent_path();
  auto here = fio::path_info(app_dir, false);
  auto above = fio::path_info(parent, true);
  return here && above && here->kind == fio::FileKind::folder && here->owned_by_user && fio::access_writable(app_dir) &&
         fio::access_writable(parent);
}

update_security::Checked<void> install_application_folder(std::string_view archive, const fs::path& app_dir,
                                                          std::string_view program_name) {
  auto fail = std::unexpected(std::string(kInstallerFailed));
  auto parent = app_dir.parent_path();
  if (app_dir.filename().empty() || parent.empty()) return fail;
  unsigned char random[8];
  fio::fill_random(random, sizeof random);
  std::string suffix;
  for (auto r : random) suffix += "0123456789abcdef"[r & 15];
  // A fresh folder: creating it fails if anything (a link included) already has the name.
  fs::path fresh = parent / ("." + app_dir.filename().string() + ".update-" + suffix);
  if (!fio::make_folder(fresh)) return fail;
  auto drop = [&] { (void)fio::remove_tree(fresh); };
  auto program = fresh / std::string(program_name);
  auto info = fio::path_info(program, false);
  if (!unpack(archive, fresh) || !(info = fio::path_info(program, false)) || info->kind != fio::FileKind::file) {
    drop();
    return fail;
  }
  // The new folder takes the place of the old one with the mode it had (it was made owner-only
  // while it was filled).
  std::error_code ec;
  fs::permissions(fresh, fs::status(app_dir, ec).permissions() & fs::perms::mask, ec);
  if (ec) {
    drop();
    return fail;
  }
  fio::sync_folder(fresh);
  if (!fio::exchange_paths(fresh, app_dir)) {
    drop();
    return fail;
  }
  fio::sync_folder(parent);
  drop();  // now the old content
  return {};
}

}  // namespace quorin::desktop
