#pragma once
// The storage budget: every write that adds recordings or documents first reserves the bytes it
// expects to add, and is refused (rate_limited, retryable) when a byte or entry limit would be
// passed or the same target is already being written. Usage comes from cached measurements,
// refreshed by a background rescan; only close calls wait for a fresh walk.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/api_error.h"
#include "lib/clock.h"
#include "lib/sync.h"
#include "limits/limits.h"
#include "limits/storage_scan.h"

namespace quorin::api {

inline constexpr std::string_view kBudgetReachedMessage =
    "Storage budget reached; export/delete history or raise the configured budget before retrying. Saved audio is "
    "retained.";
inline constexpr std::string_view kAlreadyUploadingMessage =
    "This recording is already uploading; query its ID before retrying.";

// Runs a rescan pass after a delay, off the caller's thread.
class RescanScheduler {
 public:
  virtual ~RescanScheduler() = default;
  virtual void schedule(std::chrono::milliseconds delay, std::function<void()> pass) = 0;
};

// The process's timer thread for rescans.
std::shared_ptr<RescanScheduler> background_rescan_scheduler();

class StorageBudget;

// Proof that a write's bytes are reserved; dropping it releases them.
class UploadReservation {
 public:
  UploadReservation() = default;
  UploadReservation(UploadReservation&& o) noexcept = default;
  UploadReservation& operator=(UploadReservation&& o) noexcept;
  UploadReservation(const UploadReservation&) = delete;
  UploadReservation& operator=(const UploadReservation&) = delete;
  ~UploadReservation() { release(); }
  void release();
  const std::filesystem::path& key() const { return key_; }

 private:
  friend class StorageBudget;
  UploadReservation(std::shared_ptr<StorageBudget> budget, std::filesystem::path key)
      : budget_(std::move(budget)), key_(std::move(key)) {}
  std::shared_ptr<StorageBudget> budget_;
  std::filesystem::path key_;
};

class StorageBudget : public std::enable_shared_from_this<StorageBudget> {
 public:
  // Touches no disk. Without a scheduler, rescans are never started (as outside a runtime).
  static std::shared_ptr<StorageBudget> create(std::filesystem::path data_folder, const Limits& limits,
                                               std::shared_ptr<RescanScheduler> scheduler = nullptr,
                                               const Clock& clock = Clock::system());

  const std::filesystem::path& data_folder() const { return data_folder_; }
  const Limits& limits() const { return limits_; }
  // The service-wide upload slots, taken by uploads without waiting.
  TrySemaphore& upload_slots() { return upload_slots_; }

  // A folder written outside the reservation flow; one outside the data folder counts from now on.
  void note_path(std::filesystem::path path);
  void schedule_rescan(std::chrono::milliseconds delay);

  // Waits for the reservation lock and, near the limits, for a fresh measurement.
  ApiResult<UploadReservation> reserve(const std::filesystem::path& device_folder, std::filesystem::path key,
                                       std::uint64_t bytes);

  // For tests and reports.
  bool is_reserved(const std::filesystem::path& key) const;
  std::uint64_t generation() const;
  std::vector<std::filesystem::path> outside_folders() const;
  struct Estimate {
    PathUsage usage;
    bool fresh{false};
  };
  std::optional<Estimate> usage_estimate(const std::filesystem::path& folder) const;

 private:
  struct CachedUsage {
    std::uint64_t generation{0};
    PathUsage usage;
    std::uint64_t released_bytes_at{0};
    std::uint64_t released_count_at{0};
    std::chrono::steady_clock::time_point measured_at;
  };
  struct Snapshot {
    std::uint64_t generation{0};
    std::uint64_t released_bytes{0};
    std::uint64_t released_count{0};
    std::chrono::steady_clock::time_point started_at;
  };
  struct Figures {
    PathUsage used_total, used_device;
    bool fresh_total{true}, fresh_device{true};
  };

  StorageBudget(std::filesystem::path data_folder, const Limits& limits, std::shared_ptr<RescanScheduler> scheduler,
                const Clock& clock);
  friend class UploadReservation;
  void release(const std::filesystem::path& key);
  bool try_reserve_cached(const std::filesystem::path& device_folder, const std::filesystem::path& key,
                          std::uint64_t bytes);
  Snapshot take_snapshot_locked();
  void merge_locked(const Snapshot& snapshot, const StorageScan& scan);
  std::optional<Estimate> estimate_locked(const std::filesystem::path& folder) const;
  std::uint64_t reserved_within_locked(const std::filesystem::path& folder) const;
  std::uint64_t reserved_total_locked() const;
  static void rescan_pass(const std::weak_ptr<StorageBudget>& weak);

  const std::filesystem::path data_folder_;
  const Limits limits_;
  const std::shared_ptr<RescanScheduler> scheduler_;
  const Clock& clock_;
  TrySemaphore upload_slots_;

  FifoMutex reservation_lock_;
  // Lock order: reservations, then usage, then outside folders.
  mutable std::mutex reservations_m_;
  std::map<std::filesystem::path, std::uint64_t> reservations_;
  mutable std::mutex usage_m_;
  std::map<std::filesystem::path, CachedUsage> cache_;
  std::uint64_t released_bytes_{0};
  std::uint64_t released_count_{0};
  std::uint64_t generation_{0};
  bool rescan_scheduled_{false};
  bool rescan_requested_{false};
  mutable std::mutex outside_m_;
  std::vector<std::filesystem::path> outside_folders_;
};

// The storage report of the storage controls.
struct StorageUsage {
  std::uint64_t data_bytes{0};
  std::uint64_t data_limit_bytes{0};
  std::uint64_t audio_bytes{0};
  std::uint64_t models_bytes{0};
  std::uint64_t state_bytes{0};
};
// Keys in ascending order, as the page receives them.
std::string to_json_text(const StorageUsage& usage);

}  // namespace quorin::api
