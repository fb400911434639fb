#include "latency/latency_file.h"

#include <sys/stat.h>

#include <cstdio>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include "lib/clock.h"
#include "lib/log.h"
#include "lib/store.h"

namespace quorin::api {

namespace {

bool is_hex_digest(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

bool within_limits(const LatencyRecord& record) {
  if (record.provider_attempt > 3 || !is_hex_digest(record.model_sha256)) return false;
  return std::all_of(record.stages_ms.begin(), record.stages_ms.end(),
                     [](const auto& ms) { return !ms || *ms <= kMaxStageMs; });
}

// The records last read or written for a file, kept with the identity of the file they came
// from. Every write replaces the file (a new inode), so an unchanged identity means unchanged
// content, and the bookkeeping of each job need not parse the whole file again.
struct FileIdentity {
  dev_t device{};
  ino_t inode{};
  off_t size{};
  std::int64_t mtime_ns{};
  bool operator==(const FileIdentity&) const = default;
};
FileIdentity identity_of(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size,
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}
struct ParsedFile {
  FileIdentity identity;
  std::vector<LatencyRecord> records;
};
constexpr std::size_t kParsedFilesKept = 4;
std::mutex parsed_files_m;
std::map<std::filesystem::path, ParsedFile>& parsed_files() {
  static auto* files = new std::map<std::filesystem::path, ParsedFile>();
  return *files;
}
std::optional<std::vector<LatencyRecord>> parsed_copy(const std::filesystem::path& path, const FileIdentity& id) {
  std::lock_guard lock(parsed_files_m);
  auto it = parsed_files().find(path);
  if (it == parsed_files().end() || it->second.identity != id) return std::nullopt;
  return it->second.records;
}
void remember_parsed(const std::filesystem::path& path, const FileIdentity& id, std::vector<LatencyRecord> records) {
  std::lock_guard lock(parsed_files_m);
  auto& files = parsed_files();
  if (files.size() >= kParsedFilesKept && !files.contains(path)) files.erase(files.begin());
  files.insert_or_assign(path, ParsedFile{id, std::move(records)});
}

// Runs `change(records)` on the file's records under the file lock, then writes them back
// (a write error only costs the measurement). `change` returns false to leave the file alone.
template <class F>
void change_latency_file(const std::filesystem::path& path, F change) {
  latency_file_lock().with([&](LatencyFileLockTag&) {
    auto loaded = load_latency_file(path);
    if (!change(loaded.records)) return;
    if (loaded.damaged && !set_damaged_latency_file_aside(path)) return;
    (void)write_latency_file(path, loaded.records);
  });
}

}  // namespace

LatencyFileContent load_latency_file(const std::filesystem::path& path) {
  try {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return {};
    if (static_cast<std::uint64_t>(st.st_size) > kMaxLatencyFileBytes) return {{}, true};
    auto identity = identity_of(st);
    if (auto known = parsed_copy(path, identity)) return {std::move(*known), false};
    auto text = read_file(path);
    if (!text || text->size() > kMaxLatencyFileBytes) return {{}, true};
    auto records = parse_latency_export(*text);
    if (!records || records->size() > kMaxLatencyRecords) return {{}, true};
    if (!std::all_of(records->begin(), records->end(), within_limits)) return {{}, true};
    remember_parsed(path, identity, *records);
    return {std::move(*records), false};
  } catch (...) {
    return {{}, true};
  }
}

Guarded<PendingLatencyTable>& pending_latency_table() {
  static Guarded<PendingLatencyTable> table;
  return table;
}

Guarded<LatencyFileLockTag>& latency_file_lock() {
  static Guarded<LatencyFileLockTag> lock;
  return lock;
}

std::vector<LatencyRecord> read_latency_records(const std::filesystem::path& path) {
  return load_latency_file(path).records;
}

bool set_damaged_latency_file_aside(const std::filesystem::path& path) {
  auto aside = path;
  aside += ".damaged-" + std::to_string(Clock::system().now_ms());
  if (::rename(path.c_str(), aside.c_str()) != 0) {
    log::warn("latency file failed its checks and could not be moved aside; it is left unchanged");
    return false;
  }
  log::warn("latency file failed its checks; kept as {}", aside.filename().string());
  return true;
}

ApiResult<void> write_latency_file(const std::filesystem::path& path, const std::vector<LatencyRecord>& records) {
  auto text = latency_export_json(records);
  if (text.size() > kMaxLatencyFileBytes) return {};  // keep the previous file rather than grow past the limit
  TRY(write_store_text(path, text));
  struct stat st{};
  // Only what a reading would accept is remembered.
  bool readable = records.size() <= kMaxLatencyRecords && std::all_of(records.begin(), records.end(), within_limits);
  if (readable && ::stat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) == text.size()) {
    try {
      remember_parsed(path, identity_of(st), records);
    } catch (...) {
      // Only the shortcut is lost.
    }
  }
  return {};
}

void record_latency_stage(const std::filesystem::path& path, const Uuid& attempt_id, ModeKind mode,
                          LatencyStage stage, std::uint64_t value_ms, LatencyOutcome stage_outcome) {
  if (value_ms > kMaxStageMs) return;
  change_latency_file(path, [&](std::vector<LatencyRecord>& records) {
    auto newest = std::find_if(records.rbegin(), records.rend(),
                               [&](const LatencyRecord& r) { return r.attempt_id == attempt_id; });
    if (newest == records.rend()) return false;
    newest->mode = mode;
    newest->stages_ms[static_cast<std::size_t>(stage)] = value_ms;
    newest->stage_outcomes[static_cast<std::size_t>(stage)] = stage_outcome;
    return true;
  });
}

void close_latency_attempt(const std::filesystem::path& path, const Uuid& attempt_id) {
  change_latency_file(path, [&](std::vector<LatencyRecord>& records) {
    for (auto& r : records)
      if (r.attempt_id == attempt_id && r.outcome == LatencyOutcome::pending) r.outcome = LatencyOutcome::failed;
    return true;
  });
}

void remove_latency_records(const std::filesystem::path& path, std::span<const Uuid> recording_ids) {
  auto listed = [&](const Uuid& id) {
    return recording_ids.empty() || std::find(recording_ids.begin(), recording_ids.end(), id) != recording_ids.end();
  };
  change_latency_file(path, [&](std::vector<LatencyRecord>& records) {
    std::erase_if(records, [&](const LatencyRecord& r) { return listed(r.recording_id); });
    pending_latency_table().with([&](PendingLatencyTable& table) {
      std::erase_if(table, [&](const auto& entry) { return entry.second.path == path && listed(entry.first); });
    });
    return true;
  });
}

}  // namespace quorin::api
