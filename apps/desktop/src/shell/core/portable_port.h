#pragma once
// Portable files as the backup commands reach them: the status, export, import with its preview,
// apply and discard, the undo of an import and the device's theme record. Start-up defines it over
// the service's sync context (startup/sync_port.cpp); the status, the preview and the receipts are
// records the commands write for the page, and the error is the text it shows.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account_sync/import_preview.h"
#include "account_sync/import_receipt.h"
#include "account_sync/portable_file.h"
#include "account_sync/portable_status.h"
#include "lib/uuid.h"
#include "shell/core/account_key.h"

namespace quorin::desktop {

// The page's choice per difference of a previewed import: true takes the incoming version.
using ImportChoices = std::map<Uuid, bool>;
using api::account_sync::FirstSyncPreview;
using api::account_sync::ImportPreview;
using api::account_sync::ImportReceipt;
using api::account_sync::PortableStatus;
// The portable file reader's own limit, which the commands apply before a byte is read.
using api::account_sync::kMaxPortableFileBytes;

class PortablePort {
 public:
  virtual ~PortablePort() = default;
  // Opens the service's sync context at its first use; while it cannot be opened, its message.
  virtual std::expected<void, std::string> open() = 0;
  // The backup status, with the account's part when one is signed in.
  virtual std::expected<PortableStatus, std::string> portable_status(const std::optional<AccountKey>& account) = 0;
  // The file's text; nothing is written.
  virtual std::expected<std::string, std::string> portable_export() = 0;
  // "invalid_file" or "unsupported_version" for a file that fails its checks.
  virtual std::expected<ImportPreview, std::string> portable_preview(std::string_view bytes,
                                                                     const std::vector<std::string>& categories,
                                                                     bool replace_selected) = 0;
  virtual std::expected<ImportReceipt, std::string> portable_apply(const Uuid& import_id,
                                                                   const ImportChoices& choices) = 0;
  virtual std::expected<void, std::string> portable_discard(const Uuid& import_id) = 0;
  virtual std::expected<ImportReceipt, std::string> portable_rollback(const Uuid& import_id, const Uuid& snapshot_id,
                                                                      std::uint64_t expected_revision) = 0;
  virtual std::expected<void, std::string> portable_theme(const std::string& id, const std::string& kind) = 0;
  // The user read that a damaged change record was set aside: the status stops saying so.
  virtual std::expected<void, std::string> portable_dismiss_journal_notice() = 0;
};

}  // namespace quorin::desktop
