#pragma once
// The latency file (latency.json in the service's data folder): the newest 256 latency records,
// and the operations that change records already in it. Nothing here reports a failure: a
// missing, damaged or unwritable file only costs measurements.
//
// Lock order: the latency file lock may take the pending-table lock inside it, never the other
// way round; the registry's lock is never held together with either.
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "latency/record.h"
#include "lib/api_error.h"
#include "lib/guarded.h"
#include "lib/sync.h"

namespace quorin::api {

inline constexpr std::size_t kMaxLatencyRecords = 256;
inline constexpr std::uint64_t kMaxLatencyFileBytes = 2'097'152;

// The record being measured for a recording's current job attempt, and the file it belongs to.
struct PendingLatencyRecord {
  std::filesystem::path path;
  LatencyRecord record;
};
using PendingLatencyTable = std::unordered_map<Uuid, PendingLatencyRecord>;
inline constexpr std::size_t kMaxPendingLatencyRecords = 64;

// The process's (the service object's), never stored.
Guarded<PendingLatencyTable>& pending_latency_table();
struct LatencyFileLockTag {};
// Held across every read, change and write of a latency file.
Guarded<LatencyFileLockTag>& latency_file_lock();
// Where every change of a latency file runs, in order; the changes below return before it is written.
SerialTasks& latency_file_writes();

// The records last read or written for each of a few files, kept with the identity of the file they
// came from. Every write replaces the file (a new inode), so an unchanged identity means unchanged
// content, and the bookkeeping of each job need not parse the whole file again.
class ParsedLatencyFiles {
 public:
  struct Identity {
    std::uint64_t device{};
    std::uint64_t inode{};
    std::int64_t size{};
    std::int64_t mtime_ns{};
    bool operator==(const Identity&) const = default;
  };
  std::optional<std::vector<LatencyRecord>> find(const std::filesystem::path& path, const Identity& identity);
  void remember(const std::filesystem::path& path, const Identity& identity, std::vector<LatencyRecord> records);

 private:
  static constexpr std::size_t kKept = 4;
  std::mutex m_;
  std::map<std::filesystem::path, std::pair<Identity, std::vector<LatencyRecord>>> files_;
};

// The records of the file, oldest first, once the changes given before are written; empty when
// the file is missing, too large or fails any check.
std::vector<LatencyRecord> read_latency_records(const std::filesystem::path& path);
struct LatencyFileContent {
  std::vector<LatencyRecord> records;
  bool damaged{false};  // present, but too large, unreadable or failing a check
};
LatencyFileContent load_latency_file(const std::filesystem::path& path);
// Before a damaged file would be replaced: it is kept beside as "<name>.damaged-<unix ms>", since
// a damaged document is never overwritten. False when it could not be moved (write nothing then).
bool set_damaged_latency_file_aside(const std::filesystem::path& path);
// Replaces the file atomically (one rename over it). A text over the size limit is not written.
ApiResult<void> write_latency_file(const std::filesystem::path& path, const std::vector<LatencyRecord>& records);

// Sets one stage of the newest record of the job attempt; a value over 7 days changes nothing.
void record_latency_stage(const std::filesystem::path& path, const Uuid& attempt_id, ModeKind mode, LatencyStage stage,
                          std::uint64_t value_ms, LatencyOutcome stage_outcome);
// Turns the "pending" records of the job attempt into "failed".
void close_latency_attempt(const std::filesystem::path& path, const Uuid& attempt_id);
// Removes the records (and the pending records) of these recordings; empty means every one.
void remove_latency_records(const std::filesystem::path& path, std::span<const Uuid> recording_ids);

}  // namespace quorin::api
