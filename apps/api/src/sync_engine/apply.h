#pragma once
// Changes that reach the device documents from sync, as journalled changes: the journal is written
// first, then the documents, then the local record naming the change as committed, and the journal
// goes last. A crash at any step leaves the documents before or after the change, and the next
// opening of the sync context finishes or reverts it.
#include <optional>
#include <set>
#include <vector>

#include "sync_engine/local_image.h"

namespace quorin::api::sync_engine {

// One remote change: its content (none for a deletion), record id and origin device. When
// `expected` is set, the change is passed over unless the device's record still holds exactly
// that (none: no record), so a change the user made meanwhile is never overwritten.
struct ApplyItem {
  account_sync::RecordContent content;
  Uuid id;
  Uuid origin;
  std::optional<account_sync::RecordContent> expected;
};

struct ReceiptParams {
  Uuid key;
  Uuid import_id;
  Uuid rollback_snapshot_id;
  Outcomes outcomes;
  std::optional<Theme> theme;
};
struct RollbackParams {
  Uuid id;
  Uuid import_id;
  std::set<Category> touched;
  bool drop_preview{true};  // an import consumes the held preview; its undo leaves it alone
};

// Keeps an applied receipt under `key`, the oldest dropped past the limit.
void keep_receipt(LocalSyncState& image, const Uuid& key, const AppliedReceipt& receipt);

// The documents with the image members the record keeps beside them.
Image image_of(const Local& local, const LocalSyncState& state);

// The caller holds the lock and has read and refreshed `image`, which is replaced by the image
// written on success.
ApiResult<AppliedReceipt> commit_local_change(LocalSyncContext& context, LocalSyncState& image, const Uuid& change_id,
                                              const Image& before, const Image& after, const ReceiptParams& receipt,
                                              const std::optional<RollbackParams>& rollback);

// What applying remote changes did: the outcomes of the settings among the items, and whether the
// dictionary changed.
struct SyncApplied {
  Outcomes outcomes;
  bool dictionary_changed{false};
};
// Takes the lock itself.
ApiResult<SyncApplied> apply_sync_results(LocalSyncContext& context, const std::vector<ApplyItem>& items);

// Keeps the device's entry `id` although the other side deleted it: the entry is put under a new
// identity (so the next pass uploads it as a new record). Nothing when no entry has the id.
ApiResult<void> keep_local_entry(LocalSyncContext& context, const Uuid& id);

// Settles a journal an interrupted change left: set aside when unreadable, removed when committed,
// else its documents are put back first. The caller holds the lock.
ApiResult<void> recover_interrupted_change(LocalSyncContext& context);

// The user has read that a damaged journal was set aside: the status no longer says so.
ApiResult<void> dismiss_journal_notice(LocalSyncContext& context);

}  // namespace quorin::api::sync_engine
