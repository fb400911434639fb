#include "history/service.h"

#include "lib/crypto.h"
#include "quorin/platform/file_io.h"

namespace quorin::api::history {
namespace fs = std::filesystem;

HistoryService::HistoryService(fs::path history_root, fs::path accounts_root)
    : names{std::move(history_root), std::move(accounts_root)} {}

std::string history_account_key(const AccountKey& account) {
  std::string bytes = account.project_id;
  bytes.push_back('\0');
  bytes += account.uid;
  return sha256_hex(bytes);
}

std::uint64_t HistoryService::account_slot(const AccountKey& account) {
  auto key = history_account_key(account);
  std::lock_guard guard(counters_lock_);
  auto it = account_changes_.find(key);
  return it == account_changes_.end() ? 0 : it->second;
}

void HistoryService::mark_changed(const AccountKey& account) {
  auto key = history_account_key(account);
  std::lock_guard guard(counters_lock_);
  touched_accounts_.insert(key);
  ++account_changes_[key];
}

bool HistoryService::account_stopped(const AccountKey& account) {
  auto key = history_account_key(account);
  std::lock_guard guard(counters_lock_);
  return touched_accounts_.contains(key);
}

void HistoryService::resume_account(const AccountKey& account) {
  auto key = history_account_key(account);
  std::lock_guard guard(counters_lock_);
  touched_accounts_.erase(key);
}

Store StoreNames::state(const AccountKey& account) const {
  // Only [-0-9a-z] survive, so no project id can name a folder outside the accounts root.
  std::string project;
  for (char c : account.project_id)
    if (c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) project.push_back(c);
  return state_in(accounts_root / project / sha256_hex(account.uid).substr(0, 32));
}

fs::path history_state_path(const HistoryService& service, const AccountKey& account) {
  return service.names.state(account).legacy;
}

StoreResult<StoreLease<HistorySyncState>> HistoryService::Stores::load_state(const AccountKey& account) {
  return load_history_state_store(service_.state_cache_, history_state_path(service_, account));
}

StoreResult<StoreLease<HistoryCatalog>> HistoryService::Stores::open_catalog() {
  auto lease = TRY(load_catalog_store(service_.catalog_cache_, service_.names.catalog().legacy));
  if (lease.document().device.is_nil()) {
    lease.document().device = Uuid::generate_v4();
    lease.modified = true;
    TRY(commit_catalog_store(lease));
  }
  return lease;
}

StoreResult<void> unjoin_history_state(HistoryService& service, const AccountKey& account) {
  service.mark_changed(account);
  auto stores = service.lock_stores();
  auto lease = TRY(stores.load_state(account));
  lease.document().joined = false;
  lease.document().preview.reset();
  lease.modified = true;
  return commit_history_state_store(lease);
}

namespace {

// A kept store not yet made has nothing set aside; looking must not make it.
bool made(const Store& store) { return platform::path_info(store.file(), false).has_value(); }

}  // namespace

StoreResult<HistoryStatus> history_status(HistoryService& service, const AccountKey& account) {
  auto stores = service.lock_stores();
  auto [state, counts] = TRY(read_history_state_summary(history_state_path(service, account)));
  HistoryStatus status{.joined = state.joined, .last_success_ms = state.last_success_ms, .error = state.error};
  status.pending = counts.of(entry::outbox).all;
  status.copies = counts.of(entry::rows).all;
  status.parked = counts.of(entry::parked).all;
  auto catalog = TRY(count_store(service.names.catalog()));
  status.not_synced = catalog.of(entry::skipped).all;
  status.set_aside = counts.set_aside + catalog.set_aside;
  if (auto kept = service.names.kept(); made(kept)) status.set_aside += TRY(count_store(kept)).set_aside;
  return status;
}

StoreResult<void> dismiss_set_aside_notice(HistoryService& service, const AccountKey& account) {
  auto stores = service.lock_stores();
  TRY(dismiss_set_aside(service.names.state(account)));
  TRY(dismiss_set_aside(service.names.catalog()));
  if (auto kept = service.names.kept(); made(kept)) TRY(dismiss_set_aside(kept));
  return {};
}

std::optional<std::uint64_t> HistoryService::job_cursor(std::uint64_t generation) {
  std::lock_guard guard(counters_lock_);
  if (job_cursor_ && job_cursor_->first == generation) return job_cursor_->second;
  return std::nullopt;
}

bool HistoryService::job_cursor_is(std::uint64_t generation, std::uint64_t revision) {
  std::lock_guard guard(counters_lock_);
  return job_cursor_ == std::pair(generation, revision);
}

void HistoryService::store_job_cursor(std::uint64_t generation, std::uint64_t revision) {
  if (generation != generation_.load()) return;
  std::lock_guard guard(counters_lock_);
  job_cursor_ = std::pair(generation, revision);
}

}  // namespace quorin::api::history
