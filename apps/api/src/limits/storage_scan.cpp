#include "limits/storage_scan.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <set>
#include <string_view>
#include <unordered_map>

#include <quorin/platform/file_io.h>

#include "lib/store.h"

namespace quorin::api {

namespace fs = std::filesystem;

namespace {

struct FileIdentity {
  std::uint64_t device;
  std::uint64_t inode;
  bool operator==(const FileIdentity&) const = default;
};

struct IdentityHash {
  std::size_t operator()(const FileIdentity& f) const noexcept {
    return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(f.inode) * 1000003u ^
                                      static_cast<std::uint64_t>(f.device));
  }
};

// Largest size seen per file; a further name of a file adds only what it grows by.
using IdentityTable = std::unordered_map<FileIdentity, std::uint64_t, IdentityHash>;

std::uint64_t growth(IdentityTable& table, const FileIdentity& id, std::uint64_t size) {
  auto& seen = table[id];
  std::uint64_t grown = size > seen ? size - seen : 0;
  seen = std::max(seen, size);
  return grown;
}

enum class Kind { file, folder, link };

struct Entry {
  Kind kind{Kind::file};
  std::uint64_t size{0};
  std::optional<FileIdentity> identity;
};

// Classifies an entry from its own metadata (never its target). A name that vanished after
// the listing still counts as one entry, with no bytes.
Entry classify(const platform::FolderReader& dir, const platform::FolderReader::Entry& entry) {
  using platform::FileKind;
  Entry e;
  auto info = dir.info(entry.name);
  FileKind kind = info ? info->kind : entry.kind;
  if (kind == FileKind::link)
    e.kind = Kind::link;
  else if (kind == FileKind::folder)
    e.kind = Kind::folder;
  else if (info) {
    e.size = info->size;
    // A file with a single name cannot be met twice, so only linked files need tracking.
    if (info->links > 1) e.identity = FileIdentity{info->device, info->inode};
  }
  return e;
}

// Audio files lie at <base>/recordings/<any>/... or <base>/native-recordings/<any>/...: true when
// `folder` is such a recording folder.
bool is_audio_folder(const fs::path& folder, const fs::path& base) {
  if (!path_starts_with(folder, base)) return false;
  auto rest = folder.lexically_relative(base);
  auto it = rest.begin();
  if (it == rest.end() || (*it != "recordings" && *it != "native-recordings")) return false;
  return ++it != rest.end() && ++it == rest.end();
}

bool is_audio_name(std::string_view name) { return name == "audio" || name == "audio.wav" || name == "prepared.pcm"; }

struct Root {
  fs::path path;
  PathUsage usage;
  IdentityTable identities;
};

bool vanished(int err, bool is_root) { return err == ENOENT || err == ENOTDIR || (!is_root && err == ELOOP); }

}  // namespace

fs::path normalize_storage_path(const fs::path& p) {
  fs::path n = p.lexically_normal();
  if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
  return n;
}

bool path_starts_with(const fs::path& inner, const fs::path& outer) {
  auto it = inner.begin();
  for (const auto& part : outer) {
    if (part.empty()) continue;  // a trailing separator adds an empty element
    if (it == inner.end() || *it != part) return false;
    ++it;
  }
  return true;
}

PathUsage StorageScan::at(const fs::path& root) const {
  auto it = usage.find(normalize_storage_path(root));
  return it == usage.end() ? PathUsage{} : it->second;
}

ApiResult<StorageScan> scan_storage_tree(std::vector<fs::path> roots, std::optional<fs::path> audio_base) {
  std::set<fs::path> set;
  for (const auto& r : roots) set.insert(normalize_storage_path(r));
  std::vector<Root> table;
  table.reserve(set.size());
  for (const auto& r : set) table.push_back(Root{r, {}, {}});
  std::optional<fs::path> base;
  if (audio_base) base = normalize_storage_path(*audio_base);

  StorageScan scan;
  IdentityTable audio_identities;
  for (const auto& root : table) {
    bool nested = std::any_of(table.begin(), table.end(), [&](const Root& other) {
      return other.path != root.path && path_starts_with(root.path, other.path);
    });
    if (nested) continue;  // counted during the walk of the root that holds it

    std::vector<fs::path> stack{root.path};
    while (!stack.empty()) {
      fs::path folder = std::move(stack.back());
      stack.pop_back();
      bool is_root = folder == root.path;
      // Roots may be reached through links (the caller chose them); folders found during the
      // walk are opened without following one, in case a link replaced them meanwhile.
      auto dir = platform::FolderReader::open(folder, is_root);
      if (!dir) {
        if (vanished(errno, is_root)) continue;
        return std::unexpected(storage_io_error(std::error_code(errno, std::generic_category())));
      }
      // Every entry of one folder lies inside the same roots.
      std::vector<Root*> owners;
      for (auto& q : table)
        if (path_starts_with(folder, q.path)) owners.push_back(&q);
      bool audio_folder = base && is_audio_folder(folder, *base);
      for (;;) {
        auto d = dir->next();
        if (!d) {
          if (errno != 0) return std::unexpected(storage_io_error(std::error_code(errno, std::generic_category())));
          break;
        }
        std::string_view name = d->name;
        Entry e = classify(*dir, *d);
        if (e.kind == Kind::folder) stack.push_back(folder / d->name);
        if (audio_folder && e.kind == Kind::file && is_audio_name(name)) {
          auto add = e.identity ? growth(audio_identities, *e.identity, e.size) : e.size;
          scan.audio_bytes = saturating_add(scan.audio_bytes, add);
        }
        for (auto* q : owners) {
          auto add = e.identity ? growth(q->identities, *e.identity, e.size) : e.size;
          q->usage.bytes = saturating_add(q->usage.bytes, add);
          q->usage.entries = saturating_add(q->usage.entries, 1);
        }
      }
    }
  }
  for (auto& q : table) scan.usage.emplace(q.path, q.usage);
  return scan;
}

ApiResult<StorageScan> measure_storage_usage(std::vector<fs::path> roots, std::optional<fs::path> audio_base) {
  return scan_storage_tree(std::move(roots), std::move(audio_base));
}

}  // namespace quorin::api
