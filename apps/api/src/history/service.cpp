#include "history/service.h"

#include "lib/crypto.h"

namespace quorin::api::history {
namespace fs = std::filesystem;

HistoryService::HistoryService(fs::path history_root, fs::path accounts_root)
    : history_root(std::move(history_root)), accounts_root(std::move(accounts_root)) {}

std::string history_account_key(const AccountKey& account) {
  std::string bytes = account.project_id;
  bytes.push_back('\0');
  bytes += account.uid;
  return sha256_hex(bytes);
}

std::uint64_t history_account_slot(HistoryService& service, const AccountKey& account) {
  auto key = history_account_key(account);
  std::lock_guard guard(service.account_changes_lock);
  auto it = service.account_changes.find(key);
  return it == service.account_changes.end() ? 0 : it->second;
}

void mark_history_changed(HistoryService& service, const AccountKey& account) {
  auto key = history_account_key(account);
  {
    std::lock_guard guard(service.touched_accounts_lock);
    service.touched_accounts.insert(key);
  }
  std::lock_guard guard(service.account_changes_lock);
  ++service.account_changes[key];
}

bool history_account_stopped(HistoryService& service, const AccountKey& account) {
  auto key = history_account_key(account);
  std::lock_guard guard(service.touched_accounts_lock);
  return service.touched_accounts.contains(key);
}

void resume_history_account(HistoryService& service, const AccountKey& account) {
  auto key = history_account_key(account);
  std::lock_guard guard(service.touched_accounts_lock);
  service.touched_accounts.erase(key);
}

fs::path history_state_path(const HistoryService& service, const AccountKey& account) {
  // Only [-0-9a-z] survive, so no project id can name a folder outside the accounts root.
  std::string project;
  for (char c : account.project_id)
    if (c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) project.push_back(c);
  return service.accounts_root / project / sha256_hex(account.uid).substr(0, 32) / "history.json";
}

StoreResult<StoreLease<HistoryCatalog>> open_catalog_store(HistoryService& service) {
  auto lease = TRY(load_catalog_store(service.catalog_cache, service.history_root / "catalog.json"));
  if (lease.document().device.is_nil()) {
    lease.document().device = Uuid::generate_v4();
    lease.modified = true;
    TRY(commit_catalog_store(lease));
  }
  return lease;
}

StoreResult<void> unjoin_history_state(HistoryService& service, const AccountKey& account) {
  mark_history_changed(service, account);
  std::lock_guard guard(service.history_lock);
  auto lease = TRY(load_history_state_store(service.state_cache, history_state_path(service, account)));
  lease.document().joined = false;
  lease.document().preview.reset();
  lease.modified = true;
  return commit_history_state_store(lease);
}

StoreResult<HistoryStatus> history_status(HistoryService& service, const AccountKey& account) {
  std::lock_guard guard(service.history_lock);
  fs::path path = history_state_path(service, account);
  auto state = TRY(read_history_state_meta(path));
  HistoryStatus status{.joined = state.joined, .last_success_ms = state.last_success_ms, .error = state.error};
  status.pending = TRY(count_entries(path, "outbox", false));
  status.copies = TRY(count_entries(path, "rows", false));
  status.parked = TRY(count_entries(path, "parked", false));
  status.not_synced = TRY(count_entries(service.history_root / "catalog.json", "skipped", false));
  for (const auto& store : {path, service.history_root / "catalog.json", service.history_root / "kept.json"})
    status.set_aside += TRY(count_set_aside(store));
  return status;
}

std::optional<std::uint64_t> history_job_cursor(HistoryService& service, std::uint64_t generation) {
  std::lock_guard guard(service.job_cursor_lock);
  if (!service.job_cursor || service.job_cursor->first != generation) return std::nullopt;
  return service.job_cursor->second;
}

bool history_job_cursor_is(HistoryService& service, std::uint64_t generation, std::uint64_t revision) {
  std::lock_guard guard(service.job_cursor_lock);
  return service.job_cursor == std::pair(generation, revision);
}

void store_history_job_cursor(HistoryService& service, std::uint64_t generation, std::uint64_t revision) {
  if (generation != service.generation.load()) return;
  std::lock_guard guard(service.job_cursor_lock);
  service.job_cursor = std::pair(generation, revision);
}

}  // namespace quorin::api::history
