#include "history/pass.h"

#include "account_sync/wire.h"
#include "history/operations.h"
#include "lib/clock.h"

namespace quorin::api::history {

using account_sync::AccountDocument;
using account_sync::Category;
using account_sync::PlanRefusal;
using account_sync::RecordEnvelope;
using account_sync::SyncedRecord;

namespace {

using StateLease = StoreLease<HistorySyncState>;

// The pass's currency: the same sign-in, and no local stop or reset since `counter` was read.
struct Currency {
  HistoryService& service;
  const AccountKey& account;
  const std::function<bool()>& is_current;

  StoreResult<void> check(std::uint64_t counter) const {
    if (!is_current() || service.account_slot(account) != counter) return std::unexpected(RemoteError::superseded);
    return {};
  }
};

StoreResult<void> commit(StateLease& lease) {
  lease.modified = true;
  return commit_history_state_store(lease);
}

// The device leaves the enrollment: nothing more is pushed until it enrols again.
void leave_enrollment(HistorySyncState& state) {
  while (!state.outbox.queue.empty()) pop_outbox(state.outbox);
  state.joined = false;
}

bool hidden(const HistorySyncState& state, const SyncedRecord& record) {
  auto root = family_root(record);
  return root && state.hidden.ids.contains(*root);
}

void store_row(HistorySyncState& state, const SyncedRecord& record) {
  insert_record(state.rows, record.id, account_sync::synced_record_to_json(record));
}

// Takes a deleted record's family out of the rows and hides it.
void apply_tombstone(HistorySyncState& state, const Uuid& id) {
  insert_id(state.hidden, id);
  for (const auto& member : family_members(state.rows, id)) remove_record(state.rows, member);
  remove_record(state.rows, id);
}

// The attempt of a live original.
std::optional<Uuid> record_attempt(const SyncedRecord& record) {
  const auto* transcript = record.content ? std::get_if<account_sync::TranscriptRecord>(&*record.content) : nullptr;
  const auto* original = transcript ? std::get_if<account_sync::OriginalTranscript>(transcript) : nullptr;
  return original ? std::optional(original->attempt_id) : std::nullopt;
}

// The attempt of the catalog's record `id` when it is a live original.
std::optional<Uuid> original_attempt(const HistoryRecordMap& records, const Uuid& id) {
  auto entry = records.records.find(id);
  if (entry == records.records.end()) return std::nullopt;
  auto record = account_sync::read_synced_record(entry->second);
  return record ? record_attempt(*record) : std::nullopt;
}

// Catalog changes after the cursor become outbox envelopes (their ancestors first).
StoreResult<void> queue_catalog_changes(HistoryService::Stores& stores, const AccountKey& account,
                                        HistorySyncState& state) {
  auto catalog = TRY(stores.open_catalog());
  const auto& records = catalog.document().records;
  auto changes = TRY(store_changes_since({StoreKind::catalog, catalog.path()}, entry::records, state.catalog_cursor,
                                         static_cast<std::int64_t>(kPassCatalogChanges)));
  std::set<Uuid> taken;
  std::vector<SyncedRecord> collected;
  for (const auto& [seq, value] : changes) {
    auto record = account_sync::read_synced_record(value);
    if (!record) return std::unexpected(RemoteError::invalid_response);
    TRY(collect_record_lineage(records, record->id, taken, collected));
  }
  for (const auto& record : collected) {
    auto root = family_root(record);
    if (!root) continue;
    if (auto attempt = original_attempt(records, *root); attempt && !state.excluded_attempts.ids.contains(*attempt))
      insert_id(state.eligible, *root);
    if (!state.eligible.ids.contains(*root) || state.hidden.ids.contains(*root) ||
        state.hidden.ids.contains(record.id) || state.rows.records.contains(record.id) ||
        state.outbox.record_ids.contains(record.id.str()))
      continue;
    auto e = transcript_envelope(account, state, catalog.document().device, record.id, record.origin_device_id, 0,
                                 record.content);
    push_outbox(state.outbox, account_sync::record_envelope_json(e));
  }
  if (!changes.empty()) state.catalog_cursor = changes.back().first;
  return {};
}

// What one push outcome does to the state; an error commits nothing.
StoreResult<void> apply_outcome(HistorySyncState& state, const RecordEnvelope& sent,
                                const account_sync::PushOutcome& outcome) {
  auto store_applied = [&](const SyncedRecord& r) {
    auto existing = state.rows.records.find(r.id);
    const json::Value* revision =
        existing != state.rows.records.end() ? account_sync::json_lookup(existing->second, "revision") : nullptr;
    auto stored = revision ? json::as_u64(*revision) : std::nullopt;
    if (!state.hidden.ids.contains(r.id) && !hidden(state, r) && !(stored && *stored > r.revision)) store_row(state, r);
    pop_outbox(state.outbox);
  };
  if (const auto* planned = std::get_if<account_sync::Planned>(&outcome)) {
    store_applied(planned->record);
  } else if (const auto* done = std::get_if<account_sync::AlreadyCommitted>(&outcome)) {
    store_applied(done->record);
  } else if (const auto* conflict = std::get_if<account_sync::Conflict>(&outcome)) {
    const auto& remote = conflict->record;
    if (remote.content.has_value() != sent.content.has_value() ||
        (remote.content && !account_sync::record_content_equals(remote.content, sent.content)))
      return std::unexpected(RemoteError::permission_denied);
    store_row(state, remote);
    pop_outbox(state.outbox);
  } else {
    switch (std::get<account_sync::Refused>(outcome).reason) {
      case PlanRefusal::deleted:
        insert_id(state.hidden, sent.record_id);
        remove_record(state.rows, sent.record_id);
        pop_outbox(state.outbox);
        break;
      case PlanRefusal::account_inactive:
      case PlanRefusal::epoch_changed:
      case PlanRefusal::not_enabled:
      case PlanRefusal::generation_changed:
      case PlanRefusal::enrollment_changed:
        leave_enrollment(state);
        break;
      case PlanRefusal::immutable:
      case PlanRefusal::invalid:
      case PlanRefusal::missing_record:
      case PlanRefusal::family_full:
        // The store will never take this change: it is parked with its notice, so the ones behind
        // it still go up.
        park_front(state.outbox, state.parked);
        break;
      default:
        return std::unexpected(RemoteError::permission_denied);
    }
  }
  return {};
}

// Upload: the account document, the catalog's changes into the outbox, then up to 50 pushes.
// Sets `parked` when a change was parked.
StoreResult<void> upload(HistoryService& service, const AccountKey& account, account_sync::SyncRemote& remote,
                         const Currency& currency, std::uint64_t c0, bool& parked) {
  TRY(currency.check(c0));
  auto document = TRY(remote.get_account_document());
  TRY(currency.check(c0));
  {
    auto stores = service.lock_stores();
    auto lease = TRY(stores.load_state(account));
    auto& state = lease.document();
    if (!document || !history_enrollment_current(state, *document)) {
      if (document && document->transcripts_reset_generation &&
          *document->transcripts_reset_generation > state.generation)
        clear_record_map(state.rows);
      leave_enrollment(state);
      extend_id_set(state.eligible);
      return commit(lease);
    }
    TRY(queue_catalog_changes(stores, account, state));
    TRY(commit(lease));
  }
  for (std::size_t pushes = 0; pushes < kPassPushes; ++pushes) {
    TRY(currency.check(c0));
    std::optional<RecordEnvelope> front;
    {
      auto stores = service.lock_stores();
      auto lease = TRY(stores.load_state(account));
      if (lease.document().outbox.queue.empty()) return {};
      auto read = account_sync::read_record_envelope(lease.document().outbox.queue.front());
      if (!read) return std::unexpected(RemoteError::invalid_response);
      front = std::move(*read);
    }
    auto outcome = TRY(remote.push_changes(*front));
    TRY(currency.check(c0));
    auto stores = service.lock_stores();
    auto lease = TRY(stores.load_state(account));
    auto& state = lease.document();
    // The front may have gone meanwhile (an edit or delete only appends); apply only to it.
    if (state.outbox.queue.empty() || !record_id_is(state.outbox.queue.front(), front->record_id)) continue;
    auto parked_before = state.parked.queue.size();
    TRY(apply_outcome(state, *front, outcome));
    parked = parked || state.parked.queue.size() != parked_before;
    TRY(commit(lease));
    if (!state.joined) return {};
  }
  return {};
}

bool same_documents(const AccountDocument& a, const AccountDocument& b) {
  return a.account_epoch == b.account_epoch && a.consent == b.consent &&
         a.transcripts_reset_generation == b.transcripts_reset_generation;
}

// Download: one page after the cursor, guarded by two reads of the account document.
StoreResult<std::optional<Uuid>> download(HistoryService& service, const AccountKey& account,
                                          account_sync::SyncRemote& remote, const Currency& currency,
                                          const std::optional<Uuid>& cursor) {
  const std::uint64_t c1 = service.account_slot(account);
  TRY(currency.check(c1));
  auto first = TRY(remote.get_account_document());
  if (!first) return std::unexpected(RemoteError::permission_denied);
  TRY(currency.check(c1));
  auto page = TRY(remote.query_transcripts(cursor));
  TRY(currency.check(c1));
  auto second = TRY(remote.get_account_document());
  if (!second) return std::unexpected(RemoteError::permission_denied);
  TRY(currency.check(c1));
  if (!same_documents(*first, *second)) return std::unexpected(RemoteError::permission_denied);
  auto stores = service.lock_stores();
  auto lease = TRY(stores.load_state(account));
  auto& state = lease.document();
  // Transcripts cleared from this computer stay off it: the original of an excluded attempt and
  // the records derived from it are not stored again. Derived records that came down before
  // their original go once it is seen, unless the user brought the family back.
  std::set<Uuid> cleared;
  for (const auto& record : page.records) {
    auto attempt = record_attempt(record);
    if (attempt && state.excluded_attempts.ids.contains(*attempt)) cleared.insert(record.id);
  }
  for (const auto& id : cleared)
    if (!state.rows.records.contains(id))
      for (const auto& member : family_members(state.rows, id)) remove_record(state.rows, member);
  for (const auto& record : page.records) {
    if (record.category != Category::transcripts) return std::unexpected(RemoteError::invalid_response);
    auto root = family_root(record);
    if (!record.content) {
      apply_tombstone(state, record.id);
    } else if (!state.hidden.ids.contains(record.id) && !hidden(state, record) && !(root && cleared.contains(*root))) {
      store_row(state, record);
    }
  }
  TRY(commit(lease));
  return page.next;
}

}  // namespace

StoreResult<void> run_history_sync(HistoryService& service, const AccountKey& account, account_sync::SyncRemote& remote,
                                   const std::function<bool()>& is_current) {
  auto alone = service.run_alone();
  const std::uint64_t c0 = service.account_slot(account);
  auto status = TRY(history_status(service, account));
  if (!status.joined || service.account_stopped(account)) return {};
  Currency currency{service, account, is_current};

  bool parked = false;
  auto outcome = [&]() -> StoreResult<void> {
    TRY(upload(service, account, remote, currency, c0, parked));
    if (!TRY(history_status(service, account)).joined) return {};
    std::optional<Uuid> cursor;
    {
      auto stores = service.lock_stores();
      cursor = TRY(stores.load_state(account)).document().poll_cursor;
    }
    auto next = TRY(download(service, account, remote, currency, cursor));
    TRY(currency.check(c0));
    auto stores = service.lock_stores();
    auto lease = TRY(stores.load_state(account));
    lease.document().poll_cursor = next;
    return commit(lease);
  }();
  // A parked change is the pass's notice: it keeps the error and is no success.
  if (outcome && parked) outcome = std::unexpected(RemoteError::permission_denied);

  if (!currency.check(c0)) return outcome;
  auto stores = service.lock_stores();
  auto lease = TRY(stores.load_state(account));
  auto& state = lease.document();
  if (outcome) {
    state.error.reset();
    state.last_success_ms = Clock::system().now_ms();
  } else {
    state.error = outcome.error();
  }
  TRY(commit(lease));
  return outcome;
}

}  // namespace quorin::api::history
