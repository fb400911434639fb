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

class HistoryService {
 public:
  HistoryService(std::filesystem::path history_root, std::filesystem::path accounts_root);

  const std::filesystem::path history_root;   // "State/account-history" of the data root
  const std::filesystem::path accounts_root;  // "Accounts" of the data root
  // Raised by every deletion of local history and every clearing of storage, under history_lock.
  std::atomic<std::uint64_t> generation{0};
  // For callers that must run alone (a pass, a preview, a confirmation); nothing here takes it.
  FifoMutex run_lock;
  DocumentCache<HistorySyncState> state_cache;
  DocumentCache<HistoryCatalog> catalog_cache;
  // Held around every history operation's loads, changes, commits, page reads and counts; taken
  // before a cache's lock, never while one is held.
  std::mutex history_lock;

  // history_account_key to the count of the account's local changes.
  std::mutex account_changes_lock;
  std::map<std::string, std::uint64_t> account_changes;
  // Accounts whose local history changed (signed out, turned off, dropped): a pass of theirs ends
  // and later ones do nothing until a confirmation resumes them.
  std::mutex touched_accounts_lock;
  std::set<std::string> touched_accounts;
  // (service generation, job store change revision).
  std::mutex job_cursor_lock;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> job_cursor;
};

// SHA-256 of the project id, one zero byte and the uid, as 64 lower-case hex digits.
std::string history_account_key(const AccountKey& account);
// The account's change counter; 0 before its first local change.
std::uint64_t history_account_slot(HistoryService& service, const AccountKey& account);
// Records a local change of the account's history: marks it touched, then raises its counter.
void mark_history_changed(HistoryService& service, const AccountKey& account);
bool history_account_stopped(HistoryService& service, const AccountKey& account);
// A confirmation lets the account's passes run again.
void resume_history_account(HistoryService& service, const AccountKey& account);
// accounts_root / <project folder> / <uid folder> / "history.json"; the store is beside it.
std::filesystem::path history_state_path(const HistoryService& service, const AccountKey& account);
// The device catalog; a new device gets its random identity stored at once.
StoreResult<StoreLease<HistoryCatalog>> open_catalog_store(HistoryService& service);
// Leaves the account's history on sign-out: not joined, no preview.
StoreResult<void> unjoin_history_state(HistoryService& service, const AccountKey& account);
// The transcript status: the state's flags with its outbox, rows and the catalog's skipped counted.
StoreResult<HistoryStatus> history_status(HistoryService& service, const AccountKey& account);

// How far the history has followed the job store's change log, per service generation.
std::optional<std::uint64_t> history_job_cursor(HistoryService& service, std::uint64_t generation);
bool history_job_cursor_is(HistoryService& service, std::uint64_t generation, std::uint64_t revision);
// Stores nothing when a deletion raised the generation since the caller read it.
void store_history_job_cursor(HistoryService& service, std::uint64_t generation, std::uint64_t revision);

}  // namespace quorin::api::history
