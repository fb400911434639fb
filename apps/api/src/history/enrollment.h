#pragma once
// The transcript commands that speak to the cloud: the upload preview, its confirmation (the
// device's enrolment), turning history off and a page restored from the cloud. Each takes the
// history's run lock after its client was made, checks after every wait that the same sign-in
// lasts and no local stop came, and never holds history_lock across a request.
#include <functional>
#include <optional>
#include <string_view>

#include "account_sync/remote.h"
#include "history/operations.h"

namespace quorin::api::history {

struct CloudAccess {
  account_sync::SyncRemote& remote;
  std::function<bool()> is_current;
};

// Stores and answers what a confirmation would upload; the device is not enrolled by it.
StoreResult<HistoryPreview> preview_history(HistoryService& service, const AccountKey& account,
                                            const CloudAccess& cloud, HistoryMode mode);
// Accepts exactly the stored preview with the trust label: writes the cloud switch when needed,
// then joins (permission_denied when the preview, the label or the account moved).
StoreResult<void> confirm_history(HistoryService& service, const AccountKey& account, const CloudAccess& cloud,
                                  const Uuid& preview_id, std::string_view trust);
// Stops the account's sync at once, switches the cloud's transcripts off when on, and keeps the
// synced copies on the device.
StoreResult<void> turn_off_history(HistoryService& service, const AccountKey& account, const CloudAccess& cloud);
// One page of the account's cloud transcripts merged into the rows; what of it stays is answered.
StoreResult<TranscriptPage> restore_transcript_page(HistoryService& service, const AccountKey& account,
                                                    const CloudAccess& cloud, const std::optional<Uuid>& after);

}  // namespace quorin::api::history
