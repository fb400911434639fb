#pragma once
// The latency file (latency.json in the service's data folder): the newest 256 latency records,
// and what the registry keeps of them (latency/registry.h reads, changes and writes them).
// Nothing reports a failure: a missing, damaged or unwritable file only costs measurements.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "latency/record.h"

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

struct LatencyFileContent {
  std::vector<LatencyRecord> records;
  bool damaged{false};  // present, but too large, unreadable or failing a check
};
// Before a damaged file would be replaced: it is kept beside as "<name>.damaged-<unix ms>", since
// a damaged document is never overwritten. False when it could not be moved (write nothing then).
bool set_damaged_latency_file_aside(const std::filesystem::path& path);

}  // namespace quorin::api
