#pragma once
// The device's local sync record ("portable.json" in the sync folder): read, written atomically,
// refreshed against the device documents (every dictionary entry gets its identity, overridden
// kept-back settings are dropped, a change of what the device offers moves the revision), and the
// snapshot the pass and the commands work from.
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>

#include "jobs/change_signal.h"
#include "lib/sync.h"
#include "sync_engine/device_documents.h"
#include "sync_engine/portable_settings.h"

namespace quorin::api::sync_engine {

struct LocalSyncContext {
  std::filesystem::path folder;  // holds "portable.json" and "journal.json"
  DeviceDocuments documents;
  std::shared_ptr<const ModelAvailability> models;
  // Raised once by every change that rewrote the device documents from synced or imported data.
  ChangeSignal applied_changes;
  // Every read-change-write of the record, and every change of the device documents it covers.
  FifoMutex lock;
  // A damaged record was set aside in this run; the status tells the user.
  mutable std::atomic<bool> record_set_aside{false};
  // A damaged journal was set aside in this run: the change it held could not be put back.
  std::atomic<bool> journal_set_aside{false};

  std::filesystem::path state_path() const { return folder / "portable.json"; }
  std::filesystem::path journal_path() const { return folder / "journal.json"; }
  // Names the set-aside journal the user has not yet been told of: the status tells until the user
  // dismisses it, across restarts.
  std::filesystem::path journal_notice_path() const { return folder / "journal-set-aside.txt"; }
};

struct LocalSnapshot {
  Uuid device_id;
  std::uint64_t local_revision{0};
  std::map<Uuid, RecordData> records;
  Origins origins;
  ShadowMap shadow;
};

// "Backup and sync state could not be saved. Your settings and dictionary were not intentionally changed."
ApiError sync_state_save_error();

// A missing file is a new record (new device identity), not written until the first write; so is
// a damaged one, set aside first.
ApiResult<LocalSyncState> read_local_sync_state(const LocalSyncContext& context);
ApiResult<void> write_local_sync_state(const LocalSyncContext& context, const LocalSyncState& state);

// The caller holds the lock; `state` follows the device documents, which are returned.
ApiResult<Local> assign_dictionary_identities(const LocalSyncContext& context, LocalSyncState& state);
// Takes the lock itself.
ApiResult<LocalSnapshot> prepare_local_snapshot(LocalSyncContext& context);

// The digest of what the device offers.
std::string local_digest(const Local& local, const std::optional<Theme>& theme, const ShadowMap& shadow);
// The record's origin device: its entry in the origins, else this device.
Uuid origin_for(const LocalSnapshot& snapshot, const Uuid& record_id);

}  // namespace quorin::api::sync_engine
