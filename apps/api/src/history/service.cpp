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

std::uint64_t HistoryService::account_slot(const AccountKey& account) {
  auto key = history_account_key(account);
  std::uint64_t slot = 0;
  account_changes_.with([&](const auto& changes) {
    if (auto it = changes.find(key); it != changes.end()) slot = it->second;
  });
  return slot;
}

void HistoryService::mark_changed(const AccountKey& account) {
  auto key = history_account_key(account);
  touched_accounts_.with([&](auto& touched) { touched.insert(key); });
  account_changes_.with([&](auto& changes) { ++changes[key]; });
}

bool HistoryService::account_stopped(const AccountKey& account) {
  auto key = history_account_key(account);
  bool stopped = false;
  touched_accounts_.with([&](const auto& touched) { stopped = touched.contains(key); });
  return stopped;
}

void HistoryService::resume_account(const AccountKey& account) {
  auto key = history_account_key(account);
  touched_accounts_.with([&](auto& touched) { touched.erase(key); });
}

fs::path history_state_path(const HistoryService& service, const AccountKey& account) {
  // Only [-0-9a-z] survive, so no project id can name a folder outside the accounts root.
  std::string project;
  for (char c : account.project_id)
    if (c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) project.push_back(c);
  return service.accounts_root / project / sha256_hex(account.uid).substr(0, 32) / "history.json";
}

StoreResult<StoreLease<HistorySyncState>> HistoryService::Stores::load_state(const AccountKey& account) {
  return load_history_state_store(service_.state_cache_, history_state_path(service_, account));
}

StoreResult<StoreLease<HistoryCatalog>> HistoryService::Stores::open_catalog() {
  auto lease = TRY(load_catalog_store(service_.catalog_cache_, service_.history_root / "catalog.json"));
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

StoreResult<HistoryStatus> history_status(HistoryService& service, const AccountKey& account) {
  auto stores = service.lock_stores();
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

std::optional<std::uint64_t> HistoryService::job_cursor(std::uint64_t generation) {
  std::optional<std::uint64_t> revision;
  job_cursor_.with([&](const auto& cursor) {
    if (cursor && cursor->first == generation) revision = cursor->second;
  });
  return revision;
}

bool HistoryService::job_cursor_is(std::uint64_t generation, std::uint64_t revision) {
  bool is = false;
  job_cursor_.with([&](const auto& cursor) { is = cursor == std::pair(generation, revision); });
  return is;
}

void HistoryService::store_job_cursor(std::uint64_t generation, std::uint64_t revision) {
  if (generation != generation_.load()) return;
  job_cursor_.with([&](auto& cursor) { cursor = std::pair(generation, revision); });
}

}  // namespace quorin::api::history
