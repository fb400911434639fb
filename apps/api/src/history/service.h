#pragma once
// The one transcript history service of the program: the history root and the accounts root, the
// two document caches, the locks, the per-account change counters and the job-change cursor.
// Nothing of it is written to disk but what its stores hold.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "account_sync/account_key.h"
#include "history/store.h"
#include "lib/sync.h"

namespace quorin::api::history {

using account_sync::AccountKey;

// The device's history stores by kind: the catalog and the kept copies in the history root, and
// each account's state two folders below the accounts root.
struct StoreNames {
  std::filesystem::path history_root;   // "State/account-history" of the data root
  std::filesystem::path accounts_root;  // "Accounts" of the data root

  Store catalog() const { return {StoreKind::catalog, history_root / "catalog.json"}; }
  Store kept() const { return {StoreKind::kept, history_root / "kept.json"}; }
  // accounts_root / <project folder> / <uid folder>.
  Store state(const AccountKey& account) const;
  // The state store of an account folder.
  static Store state_in(const std::filesystem::path& folder) { return {StoreKind::state, folder / "history.json"}; }
};

class HistoryService {
 public:
  HistoryService(std::filesystem::path history_root, std::filesystem::path accounts_root);
  HistoryService(const HistoryService&) = delete;
  HistoryService& operator=(const HistoryService&) = delete;

  const StoreNames names;

  // The stores while history_lock is held: their caches are reached only through it. A history
  // operation holds it from its first load to its last commit, page read or count; it is taken
  // before a cache's lock, never while one is held.
  class Stores {
   public:
    Stores(const Stores&) = delete;
    Stores& operator=(const Stores&) = delete;

    HistoryService& service() { return service_; }
    DocumentCache<HistorySyncState>& state_cache() { return service_.state_cache_; }
    DocumentCache<HistoryCatalog>& catalog_cache() { return service_.catalog_cache_; }
    // The account's history state.
    StoreResult<StoreLease<HistorySyncState>> load_state(const AccountKey& account);
    // The device catalog; a new device gets its random identity stored at once.
    StoreResult<StoreLease<HistoryCatalog>> open_catalog();

   private:
    friend class HistoryService;
    explicit Stores(HistoryService& service) : service_(service), guard_(service.history_lock_) {}
    HistoryService& service_;
    std::lock_guard<std::mutex> guard_;
  };
  [[nodiscard]] Stores lock_stores() { return Stores(*this); }
  // For callers that must run alone (a pass, a preview, a confirmation); nothing here takes it.
  [[nodiscard]] std::unique_lock<FifoMutex> run_alone() { return std::unique_lock(run_lock_); }

  // Raised by every deletion of local history and every clearing of storage, under history_lock.
  std::uint64_t generation() const { return generation_.load(); }
  void raise_generation() { generation_.fetch_add(1); }

  // The account's change counter; 0 before its first local change.
  std::uint64_t account_slot(const AccountKey& account);
  // Records a local change of the account's history: marks it touched, then raises its counter.
  void mark_changed(const AccountKey& account);
  // Whether the account's local history changed (signed out, turned off, dropped): a pass of
  // theirs ends and later ones do nothing until a confirmation resumes them.
  bool account_stopped(const AccountKey& account);
  // A confirmation lets the account's passes run again.
  void resume_account(const AccountKey& account);

  // How far the history has followed the job store's change log, per service generation.
  std::optional<std::uint64_t> job_cursor(std::uint64_t generation);
  bool job_cursor_is(std::uint64_t generation, std::uint64_t revision);
  // Stores nothing when a deletion raised the generation since the caller read it.
  void store_job_cursor(std::uint64_t generation, std::uint64_t revision);

 private:
  std::atomic<std::uint64_t> generation_{0};
  FifoMutex run_lock_;
  DocumentCache<HistorySyncState> state_cache_;
  DocumentCache<HistoryCatalog> catalog_cache_;
  std::mutex history_lock_;
  // The counters below, never held across anything else.
  std::mutex counters_lock_;
  // history_account_key to the count of the account's local changes.
  std::map<std::string, std::uint64_t> account_changes_;
  std::set<std::string> touched_accounts_;
  // (service generation, job store change revision).
  std::optional<std::pair<std::uint64_t, std::uint64_t>> job_cursor_;
};

// SHA-256 of the project id, one zero byte and the uid, as 64 lower-case hex digits.
std::string history_account_key(const AccountKey& account);
// The legacy path that names the account's state store.
std::filesystem::path history_state_path(const HistoryService& service, const AccountKey& account);
// Leaves the account's history on sign-out: not joined, no preview.
StoreResult<void> unjoin_history_state(HistoryService& service, const AccountKey& account);
// The transcript status: the state's flags with its outbox, rows and the catalog's skipped counted,
// and the parts of the stores it reads that were set aside and not yet dismissed.
StoreResult<HistoryStatus> history_status(HistoryService& service, const AccountKey& account);
// The user has read of the parts set aside: they stay kept, no longer counted.
StoreResult<void> dismiss_set_aside_notice(HistoryService& service, const AccountKey& account);

}  // namespace quorin::api::history
