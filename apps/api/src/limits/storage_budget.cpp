#include "limits/storage_budget.h"

#include <algorithm>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "lib/json.h"
#include "lib/store.h"

namespace quorin::api {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kByteMarginFloor = 67108864;  // 64 MiB
constexpr std::uint64_t kEntryMarginFloor = 1024;
constexpr auto kFreshFor = std::chrono::seconds(30);
constexpr auto kRescanAfterAdmission = std::chrono::milliseconds(2000);

std::uint64_t floored_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// A quarter of the headroom (or of the whole limit when the figures are stale), at least `floor`.
std::uint64_t margin(std::uint64_t limit, std::uint64_t used, bool fresh, std::uint64_t floor) {
  return std::max(floor, (fresh ? floored_sub(limit, used) : limit) / 4);
}

std::uint64_t sum(std::initializer_list<std::uint64_t> parts) {
  std::uint64_t total = 0;
  for (auto p : parts) total = saturating_add(total, p);
  return total;
}

// Runs passes on a thread of its own while any is waiting, and lets it end once none is: an idle
// budget keeps no thread (a process that forks must find none). It lives as long as the process
// (never destroyed), since a pass may hold the last reference to a budget that holds this
// scheduler; so the thread, which reads nothing else, need not be joined.
class ThreadRescanScheduler final : public RescanScheduler {
 public:
  void schedule(std::chrono::milliseconds delay, std::function<void()> pass) override {
    std::lock_guard lock(m_);
    queue_.emplace(std::chrono::steady_clock::now() + delay, std::move(pass));
    if (!running_) {
      running_ = true;
      std::thread([this] { run(); }).detach();
    }
    cv_.notify_all();
  }

 private:
  void run() {
    std::unique_lock lock(m_);
    while (!queue_.empty()) {
      auto due = queue_.begin()->first;
      if (std::chrono::steady_clock::now() < due) {
        cv_.wait_until(lock, due);
        continue;
      }
      auto pass = std::move(queue_.begin()->second);
      queue_.erase(queue_.begin());
      lock.unlock();
      pass();
      lock.lock();
    }
    running_ = false;
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> queue_;
  bool running_{false};
};

}  // namespace

std::shared_ptr<RescanScheduler> background_rescan_scheduler() {
  static auto* scheduler = new std::shared_ptr<RescanScheduler>(std::make_shared<ThreadRescanScheduler>());
  return *scheduler;
}

UploadReservation& UploadReservation::operator=(UploadReservation&& o) noexcept {
  if (this != &o) {
    release();
    budget_ = std::move(o.budget_);
    key_ = std::move(o.key_);
  }
  return *this;
}

void UploadReservation::release() {
  if (auto budget = std::move(budget_)) budget->release(key_);
  budget_.reset();
}

StorageBudget::StorageBudget(fs::path data_folder, const Limits& limits, std::shared_ptr<RescanScheduler> scheduler,
                             const Clock& clock)
    : data_folder_(normalize_storage_path(data_folder)),
      limits_(limits),
      scheduler_(std::move(scheduler)),
      clock_(clock),
      upload_slots_(limits.upload_concurrency) {}

std::shared_ptr<StorageBudget> StorageBudget::create(fs::path data_folder, const Limits& limits,
                                                     std::shared_ptr<RescanScheduler> scheduler, const Clock& clock) {
  return std::shared_ptr<StorageBudget>(new StorageBudget(std::move(data_folder), limits, std::move(scheduler), clock));
}

void StorageBudget::note_path(fs::path path) {
  path = normalize_storage_path(path);
  if (!path_starts_with(path, data_folder_)) {
    std::lock_guard lock(outside_m_);
    if (std::find(outside_folders_.begin(), outside_folders_.end(), path) == outside_folders_.end())
      outside_folders_.push_back(std::move(path));
  }
  schedule_rescan(std::chrono::milliseconds(0));
}

void StorageBudget::schedule_rescan(std::chrono::milliseconds delay) {
  if (!scheduler_) return;
  {
    std::lock_guard lock(usage_m_);
    if (rescan_scheduled_) {
      rescan_requested_ = true;
      return;
    }
    rescan_scheduled_ = true;
  }
  std::weak_ptr<StorageBudget> weak = weak_from_this();
  scheduler_->schedule(delay, [weak] { rescan_pass(weak); });
}

void StorageBudget::rescan_pass(const std::weak_ptr<StorageBudget>& weak) {
  auto budget = weak.lock();
  if (!budget) return;
  std::vector<fs::path> roots;
  Snapshot snapshot;
  {
    std::lock_guard lock(budget->usage_m_);
    for (const auto& [path, cached] : budget->cache_) roots.push_back(path);
    snapshot = budget->take_snapshot_locked();
  }
  roots.push_back(budget->data_folder_);
  for (auto& p : budget->outside_folders()) roots.push_back(std::move(p));
  auto scan = measure_storage_usage(std::move(roots), std::nullopt);
  std::lock_guard lock(budget->usage_m_);
  if (scan) budget->merge_locked(snapshot, *scan);
  if (budget->rescan_requested_) {
    // Requests made during this pass coalesce into one more pass.
    budget->scheduler_->schedule(kRescanAfterAdmission, [weak] { rescan_pass(weak); });
  } else {
    budget->rescan_scheduled_ = false;
  }
}

StorageBudget::Snapshot StorageBudget::take_snapshot_locked() {
  ++generation_;
  rescan_requested_ = false;  // this measurement serves every request made so far
  return Snapshot{generation_, released_bytes_, released_count_, clock_.monotonic()};
}

void StorageBudget::merge_locked(const Snapshot& s, const StorageScan& scan) {
  for (const auto& [path, usage] : scan.usage) {
    auto it = cache_.find(path);
    if (it != cache_.end() && it->second.generation >= s.generation) continue;  // a newer one won
    cache_[path] = CachedUsage{s.generation, usage, s.released_bytes, s.released_count, s.started_at};
  }
}

std::optional<StorageBudget::Estimate> StorageBudget::estimate_locked(const fs::path& folder) const {
  auto it = cache_.find(normalize_storage_path(folder));
  if (it == cache_.end()) return std::nullopt;
  const auto& e = it->second;
  Estimate out;
  out.usage.bytes = saturating_add(e.usage.bytes, floored_sub(released_bytes_, e.released_bytes_at));
  out.usage.entries =
      saturating_add(e.usage.entries, saturating_mul(4, floored_sub(released_count_, e.released_count_at)));
  out.fresh = clock_.monotonic() - e.measured_at <= kFreshFor;
  return out;
}

std::optional<StorageBudget::Estimate> StorageBudget::usage_estimate(const fs::path& folder) const {
  std::lock_guard lock(usage_m_);
  return estimate_locked(folder);
}

std::uint64_t StorageBudget::reserved_total_locked() const {
  std::uint64_t total = 0;
  for (const auto& [key, bytes] : reservations_) total += bytes;
  return total;
}

std::uint64_t StorageBudget::reserved_within_locked(const fs::path& folder) const {
  std::uint64_t total = 0;
  for (const auto& [key, bytes] : reservations_)
    if (path_starts_with(key, folder)) total += bytes;
  return total;
}

bool StorageBudget::is_reserved(const fs::path& key) const {
  std::lock_guard lock(reservations_m_);
  return reservations_.contains(normalize_storage_path(key));
}

std::uint64_t StorageBudget::generation() const {
  std::lock_guard lock(usage_m_);
  return generation_;
}

std::vector<fs::path> StorageBudget::outside_folders() const {
  std::lock_guard lock(outside_m_);
  return outside_folders_;
}

bool StorageBudget::try_reserve_cached(const fs::path& device_folder, const fs::path& key, std::uint64_t bytes) {
  std::lock_guard reservations_lock(reservations_m_);
  if (reservations_.contains(key)) return false;
  std::lock_guard usage_lock(usage_m_);
  std::vector<fs::path> total_folders{data_folder_};
  for (auto& o : outside_folders()) total_folders.push_back(std::move(o));
  Figures f;
  for (const auto& folder : total_folders) {
    auto e = estimate_locked(folder);
    if (!e) return false;
    f.used_total.bytes = saturating_add(f.used_total.bytes, e->usage.bytes);
    f.used_total.entries = saturating_add(f.used_total.entries, e->usage.entries);
    f.fresh_total = f.fresh_total && e->fresh;
  }
  auto device = estimate_locked(device_folder);
  if (!device) return false;
  f.used_device = device->usage;
  f.fresh_device = device->fresh;

  const auto& l = limits_;
  std::uint64_t reserved_total = reserved_total_locked();
  std::uint64_t reserved_device = reserved_within_locked(device_folder);
  std::uint64_t n = reservations_.size();
  auto m_total = margin(l.storage_bytes, f.used_total.bytes, f.fresh_total, kByteMarginFloor);
  auto m_device = margin(l.device_storage_bytes, f.used_device.bytes, f.fresh_device, kByteMarginFloor);
  auto e_total = margin(l.max_storage_entries, f.used_total.entries, f.fresh_total, kEntryMarginFloor);
  auto e_device = margin(l.max_storage_entries, f.used_device.entries, f.fresh_device, kEntryMarginFloor);
  bool admit = sum({reserved_total, f.used_total.bytes, bytes, m_total}) <= l.storage_bytes &&
               sum({reserved_device, f.used_device.bytes, bytes, m_device}) <= l.device_storage_bytes &&
               sum({saturating_mul(4, n + 1), f.used_total.entries, e_total}) < l.max_storage_entries &&
               sum({f.used_device.entries, e_device}) < l.max_storage_entries;
  if (admit) reservations_.emplace(key, bytes);
  return admit;
}

ApiResult<UploadReservation> StorageBudget::reserve(const fs::path& device_folder_in, fs::path key_in,
                                                    std::uint64_t bytes) {
  fs::path device_folder = normalize_storage_path(device_folder_in);
  fs::path key = normalize_storage_path(key_in);
  std::lock_guard gate(reservation_lock_);
  if (try_reserve_cached(device_folder, key, bytes)) {
    schedule_rescan(kRescanAfterAdmission);
    return UploadReservation(shared_from_this(), key);
  }

  // The full check: measure now and decide without margins.
  auto outside = outside_folders();
  Snapshot snapshot;
  {
    std::lock_guard lock(usage_m_);
    snapshot = take_snapshot_locked();
  }
  std::vector<fs::path> roots{data_folder_, device_folder};
  roots.insert(roots.end(), outside.begin(), outside.end());
  auto scan = TRY(measure_storage_usage(std::move(roots), std::nullopt));
  Figures f;
  for (const auto& folder : outside) {
    auto u = scan.at(folder);
    f.used_total.bytes = saturating_add(f.used_total.bytes, u.bytes);
    f.used_total.entries = saturating_add(f.used_total.entries, u.entries);
  }
  auto data = scan.at(data_folder_);
  f.used_total.bytes = saturating_add(f.used_total.bytes, data.bytes);
  f.used_total.entries = saturating_add(f.used_total.entries, data.entries);
  f.used_device = scan.at(device_folder);

  std::lock_guard reservations_lock(reservations_m_);
  {
    std::lock_guard usage_lock(usage_m_);
    merge_locked(snapshot, scan);
  }
  const auto& l = limits_;
  std::uint64_t n = reservations_.size();
  bool refuse = sum({f.used_total.bytes, reserved_total_locked(), bytes}) > l.storage_bytes ||
                sum({f.used_device.bytes, reserved_within_locked(device_folder), bytes}) > l.device_storage_bytes ||
                f.used_device.entries >= l.max_storage_entries ||
                sum({f.used_total.entries, saturating_mul(4, n)}) >= l.max_storage_entries;
  if (refuse) return std::unexpected(ApiError::transient(ErrorCode::rate_limited, std::string(kBudgetReachedMessage)));
  if (reservations_.contains(key))
    return std::unexpected(ApiError::transient(ErrorCode::rate_limited, std::string(kAlreadyUploadingMessage)));
  reservations_.emplace(key, bytes);
  return UploadReservation(shared_from_this(), key);
}

void StorageBudget::release(const fs::path& key) {
  std::lock_guard reservations_lock(reservations_m_);
  auto it = reservations_.find(key);
  if (it == reservations_.end()) return;
  std::lock_guard usage_lock(usage_m_);
  released_bytes_ = saturating_add(released_bytes_, it->second);
  released_count_ = saturating_add(released_count_, 1);
  reservations_.erase(it);
}

std::string to_json_text(const StorageUsage& u) {
  json::Writer w;
  w.begin_object()
      .member("audio_bytes", u.audio_bytes)
      .member("data_bytes", u.data_bytes)
      .member("data_limit_bytes", u.data_limit_bytes)
      .member("models_bytes", u.models_bytes)
      .member("state_bytes", u.state_bytes)
      .end_object();
  return w.take();
}

}  // namespace quorin::api
