#pragma once
// The backup page's status: the settings this device kept instead of the synced ones, the import
// it can still undo, its theme record, whether its record was set aside, and the signed-in
// account's sync status.
#include <cstdint>
#include <optional>
#include <vector>

#include "account_sync/account_state.h"
#include "account_sync/import_receipt.h"

namespace quorin::api::account_sync {

struct KeptSetting {
  SettingKey key{SettingKey::ui_language};
  json::Value value;
  Reason reason{Reason::unsupported};
  bool operator==(const KeptSetting&) const = default;
};

struct LastImport {
  Uuid import_id;
  Uuid rollback_snapshot_id;
  std::uint64_t local_revision{0};
  std::uint64_t current_revision{0};
  std::vector<Category> categories;
  bool operator==(const LastImport&) const = default;
};

struct PortableStatus {
  std::vector<KeptSetting> kept;
  std::optional<LastImport> last_import;
  std::optional<Theme> theme;
  bool record_set_aside{false};
  bool journal_set_aside{false};   // an interrupted change could not be put back
  std::optional<SyncStatus> sync;  // with a signed-in account
  bool operator==(const PortableStatus&) const = default;
};
json::Value portable_status_json(const PortableStatus& status);

}  // namespace quorin::api::account_sync
