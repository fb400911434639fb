#include "sync_engine/first_sync.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "sync_engine/pass.h"

namespace quorin::api::sync_engine {
namespace {

using account_sync::AccountDocument;
using account_sync::ConsentChanged;
using account_sync::NotPreviewed;
using account_sync::RemoteError;
using account_sync::SyncedRecord;
using account_sync::Toggle;

template <class T>
Result<T, SyncError> remote_value(account_sync::RemoteResult<T> r) {
  if (!r) return std::unexpected(SyncError(r.error()));
  return std::move(*r);
}

template <class T>
Result<T, SyncError> local_value(ApiResult<T> r) {
  if (!r) return std::unexpected(SyncError(r.error()));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*r);
}

bool has(const std::vector<Category>& categories, Category c) {
  return std::find(categories.begin(), categories.end(), c) != categories.end();
}

}  // namespace

Result<FirstSyncPreview, SyncError> sync_preview(SyncContext& context, const AccountKey& identity, SyncRemote& remote,
                                                 const std::vector<Category>& categories, Disposition disposition) {
  std::lock_guard lock(context.account_lock);
  auto document = TRY(remote_value(remote.get_account_document()));
  std::vector<SyncedRecord> records;
  std::uint64_t epoch = 1;
  if (document) {
    records = TRY(remote_value(remote.query_records()));
    epoch = document->account_epoch;
  }
  std::vector<CategoryRecord> live;
  std::set<Uuid> live_ids;
  std::map<Category, std::uint64_t> cloud;
  for (const auto& r : records)
    if (has(categories, r.category) && r.content) {
      live.push_back({r.id, r.origin_device_id, *r.content});
      live_ids.insert(r.id);
      ++cloud[r.category];
    }
  auto preview = TRY(local_value(preview_import(*context.device, live, categories,
                                                ImportSource{ImportSource::Cloud{identity.uid, epoch}},
                                                Uuid::generate_v4(), ImportMode::merge, disposition)));
  auto snapshot = TRY(local_value(prepare_local_snapshot(*context.device)));
  std::map<Category, std::uint64_t> uploads;
  for (const auto& [id, data] : snapshot.records) {
    auto c = account_sync::category_of(data);
    if (has(categories, c) && !live_ids.contains(id)) ++uploads[c];
  }
  auto state = TRY(local_value(read_sync_state(context, identity)));
  account_sync::PendingCloud pending{preview.import_id, epoch, {}};
  for (const auto& r : records) pending.records.push_back(account_sync::synced_record_to_json(r));
  state.pending = std::move(pending);
  TRY(local_value(write_sync_state(context, identity, state)));
  return FirstSyncPreview{std::move(preview), std::move(cloud), std::move(uploads),
                          document && document->consent.settings.enabled,
                          document && document->consent.dictionary.enabled};
}

Result<ImportReceipt, SyncError> sync_confirm(SyncContext& context, const AccountKey& identity, SyncRemote& remote,
                                              const std::function<bool()>& still_current, const Uuid& import_id,
                                              const ImportChoices& choices) {
  std::lock_guard lock(context.account_lock);
  auto state = TRY(local_value(read_sync_state(context, identity)));
  if (!state.pending || state.pending->import_id != import_id) return std::unexpected(SyncError(NotPreviewed{}));
  const auto pending = *state.pending;
  auto source = TRY(local_value(load_pending_import(*context.device, import_id)));
  if (!source || !source->cloud || source->cloud->uid != identity.uid ||
      source->cloud->account_epoch != pending.account_epoch)
    return std::unexpected(SyncError(NotPreviewed{}));
  std::optional<Pending> held;
  {
    std::lock_guard device_lock(context.device->lock);
    held = TRY(local_value(read_local_sync_state(*context.device))).preview;
  }
  if (!held || held->view.import_id != import_id) return std::unexpected(SyncError(NotPreviewed{}));

  std::optional<AccountDocument> document;
  if (held->view.disposition == Disposition::restore_and_sync) {
    document = TRY(remote_value(remote.get_account_document()));
    if (!document) document = TRY(remote_value(remote.write_consent()));
    if (document->account_epoch != pending.account_epoch) return std::unexpected(SyncError(ConsentChanged{}));
    for (auto c : held->view.categories) {
      if (Toggle::of(document->consent, c).enabled) continue;
      auto written = TRY(
          remote_value(remote.write_consent_checked(account_sync::set_category_enabled(document->consent, c, true))));
      if (!written) return std::unexpected(SyncError(ConsentChanged{}));
      document = std::move(*written);
    }
  }
  if (!still_current()) return std::unexpected(SyncError(RemoteError::superseded));
  auto [receipt, applied] = TRY(local_value(apply_pending_import(*context.device, import_id, choices)));
  if (receipt.applied && document) {
    std::set<Category> joined(held->view.categories.begin(), held->view.categories.end());
    for (auto c : joined) state.joined[c] = Toggle::of(document->consent, c).generation;
    state.account_epoch = document->account_epoch;
    state.consent = document->consent;
    state.paused = false;
    state.signed_out = false;
    std::erase_if(state.outbox, [&](const json::Value& v) {
      auto envelope = account_sync::read_record_envelope(v);
      return !envelope || joined.contains(envelope->category);
    });
    std::erase_if(state.conflicts, [&](const auto& c) { return joined.contains(c.category); });
    state.notices.clear();
    account_sync::drop_records_of_categories(state.known, joined);
    for (const auto& v : pending.records)
      if (auto record = account_sync::read_synced_record(v); record && joined.contains(record->category))
        state.known[record->id] = v;
  }
  state.pending.reset();
  TRY(local_value(write_sync_state(context, identity, state)));
  return receipt;
}

Result<void, SyncError> sync_turn_off(SyncContext& context, const AccountKey& identity, SyncRemote& remote,
                                      Category category) {
  std::lock_guard lock(context.account_lock);
  auto state = TRY(local_value(read_sync_state(context, identity)));
  auto document = TRY(remote_value(remote.get_account_document()));
  if (document && Toggle::of(document->consent, category).enabled) {
    auto written = TRY(remote_value(
        remote.write_consent_checked(account_sync::set_category_enabled(document->consent, category, false))));
    if (!written) return std::unexpected(SyncError(ConsentChanged{}));
    state.consent = written->consent;
  }
  stop_category_sync(state, category);
  std::erase_if(state.notices, [&](const account_sync::SyncNotice& n) {
    const auto* stopped = std::get_if<account_sync::CategoryStopped>(&n);
    return stopped && stopped->category == category;
  });
  return local_value(write_sync_state(context, identity, state));
}

ApiResult<account_sync::SyncStatus> account_sync_status(SyncContext& context, const AccountKey& identity) {
  std::lock_guard lock(context.account_lock);
  auto state = TRY(read_sync_state(context, identity));
  auto status = account_sync::sync_status_of(state);
  // A change made while paused is queued only by the next pass; it waits all the same.
  if (!state.joined.empty())
    if (auto snapshot = prepare_local_snapshot(*context.device))
      status.pending += unqueued_change_count(state, *snapshot);
  return status;
}

}  // namespace quorin::api::sync_engine
