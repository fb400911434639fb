#include "latency/latency_file.h"

#include <cstdio>

#include <algorithm>
#include <cctype>

#include <quorin/platform/file_io.h>

#include "latency/registry.h"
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

ParsedLatencyFiles::Identity identity_of(const platform::FileInfo& info) {
  return {info.device, info.inode, static_cast<std::int64_t>(info.size),
          info.modified_sec * 1'000'000'000 + info.modified_nsec};
}
}  // namespace

// A write error only costs the measurement.
void LatencyRegistry::change_file(const std::filesystem::path& path,
                                  std::function<bool(std::vector<LatencyRecord>&)> change) {
  writes_.post([this, path, change = std::move(change)] {
    file_lock_.with([&](FileLockTag&) {
      auto loaded = load_file(path);
      if (!change(loaded.records)) return;
      if (loaded.damaged && !set_damaged_latency_file_aside(path)) return;
      (void)write_file(path, loaded.records);
    });
  });
}

LatencyFileContent LatencyRegistry::load_file(const std::filesystem::path& path) {
  try {
    auto info = platform::path_info(path);
    if (!info) return {};
    if (info->size > kMaxLatencyFileBytes) return {{}, true};
    auto identity = identity_of(*info);
    if (auto known = parsed_files_.find(path, identity)) return {std::move(*known), false};
    auto text = read_file(path);
    if (!text || text->size() > kMaxLatencyFileBytes) return {{}, true};
    auto records = parse_latency_export(*text);
    if (!records || records->size() > kMaxLatencyRecords) return {{}, true};
    if (!std::all_of(records->begin(), records->end(), within_limits)) return {{}, true};
    parsed_files_.remember(path, identity, *records);
    return {std::move(*records), false};
  } catch (...) {
    return {{}, true};
  }
}

std::optional<std::vector<LatencyRecord>> ParsedLatencyFiles::find(const std::filesystem::path& path,
                                                                   const Identity& identity) {
  std::lock_guard lock(m_);
  auto it = files_.find(path);
  if (it == files_.end() || it->second.first != identity) return std::nullopt;
  return it->second.second;
}

void ParsedLatencyFiles::remember(const std::filesystem::path& path, const Identity& identity,
                                  std::vector<LatencyRecord> records) {
  std::lock_guard lock(m_);
  if (files_.size() >= kKept && !files_.contains(path)) files_.erase(files_.begin());
  files_.insert_or_assign(path, std::pair{identity, std::move(records)});
}

std::vector<LatencyRecord> LatencyRegistry::read_records(const std::filesystem::path& path) {
  writes_.drain();
  return load_file(path).records;
}

bool set_damaged_latency_file_aside(const std::filesystem::path& path) {
  auto aside = path;
  aside += ".damaged-" + std::to_string(Clock::system().now_ms());
  if (!platform::rename_path(path, aside)) {
    log::warn("latency file failed its checks and could not be moved aside; it is left unchanged");
    return false;
  }
  log::warn("latency file failed its checks; kept as {}", aside.filename().string());
  return true;
}

ApiResult<void> LatencyRegistry::write_file(const std::filesystem::path& path,
                                            const std::vector<LatencyRecord>& records) {
  auto text = latency_export_json(records);
  if (text.size() > kMaxLatencyFileBytes) return {};  // keep the previous file rather than grow past the limit
  TRY(write_store_text(path, text));
  // Only what a reading would accept is remembered.
  bool readable = records.size() <= kMaxLatencyRecords && std::all_of(records.begin(), records.end(), within_limits);
  auto info = readable ? platform::path_info(path) : std::nullopt;
  if (info && info->size == text.size()) {
    try {
      parsed_files_.remember(path, identity_of(*info), records);
    } catch (...) {
      // Only the shortcut is lost.
    }
  }
  return {};
}

void LatencyRegistry::record_stage(const std::filesystem::path& path, const Uuid& attempt_id, ModeKind mode,
                                   LatencyStage stage, std::uint64_t value_ms, LatencyOutcome stage_outcome) {
  if (value_ms > kMaxStageMs) return;
  change_file(path, [=](std::vector<LatencyRecord>& records) {
    auto newest = std::find_if(records.rbegin(), records.rend(),
                               [&](const LatencyRecord& r) { return r.attempt_id == attempt_id; });
    if (newest == records.rend()) return false;
    newest->mode = mode;
    newest->stages_ms[static_cast<std::size_t>(stage)] = value_ms;
    newest->stage_outcomes[static_cast<std::size_t>(stage)] = stage_outcome;
    return true;
  });
}

void LatencyRegistry::close_attempt(const std::filesystem::path& path, const Uuid& attempt_id) {
  change_file(path, [=](std::vector<LatencyRecord>& records) {
    for (auto& r : records)
      if (r.attempt_id == attempt_id && r.outcome == LatencyOutcome::pending) r.outcome = LatencyOutcome::failed;
    return true;
  });
}

void LatencyRegistry::remove_records(const std::filesystem::path& path, std::span<const Uuid> recording_ids) {
  auto listed = [ids = std::vector<Uuid>(recording_ids.begin(), recording_ids.end())](const Uuid& id) {
    return ids.empty() || std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  // Given with the pending records' removal, a record finished meanwhile is either written before
  // the removal or not at all.
  pending_.with([&](PendingLatencyTable& table) {
    std::erase_if(table, [&](const auto& entry) { return entry.second.path == path && listed(entry.first); });
    change_file(path, [listed](std::vector<LatencyRecord>& records) {
      std::erase_if(records, [&](const LatencyRecord& r) { return listed(r.recording_id); });
      return true;
    });
  });
  // Removed records are gone when this returns.
  writes_.drain();
}

}  // namespace quorin::api
