#pragma once
// Settings and dictionary brought in from outside (a portable file, or the account at a first
// sync): a preview of what would change, held on the device until the user confirms it with a
// choice per difference, then applied as one journalled change that leaves a snapshot to undo it.
// Also the portable file made from the device, the device's theme record and the undo itself.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "account_sync/portable_status.h"
#include "account_sync/wire.h"
#include "sync_engine/apply.h"
#include "sync_engine/resolve.h"

namespace quorin::api::sync_engine {

using account_sync::CategoryRecord;
using ImportChoices = std::map<Uuid, Choice>;

// What an apply that went through hands on to the first-sync confirmation.
struct AppliedImport {
  std::vector<Category> categories;
  ImportSource source;
  Disposition disposition{Disposition::restore_once};
};

// Does not fail and changes nothing; `local` has every entry's identity.
ImportPreview compute_import_preview(const LocalSyncState& state, const Local& local,
                                     const std::vector<CategoryRecord>& records,
                                     const std::vector<Category>& categories, ImportMode mode, Disposition disposition,
                                     const Uuid& export_id, const ModelAvailability& models);

// Keeps settings, then dictionary, of `categories`; holds the new preview in place of any other.
ApiResult<ImportPreview> preview_import(LocalSyncContext& context, const std::vector<CategoryRecord>& records,
                                        const std::vector<Category>& categories, const ImportSource& source,
                                        const Uuid& export_id, ImportMode mode, Disposition disposition);
// A portable file's bytes, checked whole before anything is held: a file that fails any check
// gives "unsupported_version" (another format version) or "invalid_file" and changes nothing.
ApiResult<ImportPreview> preview_portable_file(LocalSyncContext& context, std::string_view bytes,
                                               const std::vector<Category>& categories, ImportMode mode);
// The held preview's source when its id is `import_id`.
ApiResult<std::optional<ImportSource>> load_pending_import(LocalSyncContext& context, const Uuid& import_id);
ApiResult<std::pair<ImportReceipt, std::optional<AppliedImport>>> apply_pending_import(LocalSyncContext& context,
                                                                                       const Uuid& import_id,
                                                                                       const ImportChoices& choices);
// Drops the held preview when it is `import_id`'s; writes nothing otherwise.
ApiResult<void> discard_pending_import(LocalSyncContext& context, const Uuid& import_id);

// Undoes the import the snapshot `rollback_snapshot_id` was left by, while the device is still at
// `expected_revision`; leaves a snapshot that undoes the undo.
ApiResult<ImportReceipt> rollback_import(LocalSyncContext& context, const Uuid& import_id,
                                         const Uuid& rollback_snapshot_id, std::uint64_t expected_revision);

// The portable file's text of what the device offers now.
ApiResult<std::string> build_portable_export(LocalSyncContext& context, std::uint64_t now_ms);

// Records the page's theme ("Unknown theme." unless a 1-64 character id of ASCII letters, digits
// and hyphens with kind dark or light); nothing is written when it is already the recorded one.
ApiResult<void> set_portable_theme(LocalSyncContext& context, const std::string& id, const std::string& kind);

// The device's part of the backup status: the kept-back settings, the undo offer, the theme record
// and whether the device record was set aside.
ApiResult<account_sync::PortableStatus> portable_device_status(LocalSyncContext& context);

}  // namespace quorin::api::sync_engine
