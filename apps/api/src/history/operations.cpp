#include "history/operations.h"

#include <algorithm>
#include <system_error>

#include "account_sync/wire.h"
#include "lib/clock.h"

namespace quorin::api::history {
namespace fs = std::filesystem;

using account_sync::Category;
using account_sync::DerivedTranscript;
using account_sync::OriginalTranscript;
using account_sync::RecordEnvelope;
using account_sync::SyncedRecord;
using account_sync::TranscriptRecord;

namespace {

const json::Value* data_of(const json::Value& record) {
  const json::Value* content = account_sync::json_lookup(record, "content");
  return content ? account_sync::json_lookup(*content, "data") : nullptr;
}

std::string text_or_empty(const json::Value* data, std::string_view name) {
  const json::Value* v = data ? account_sync::json_lookup(*data, name) : nullptr;
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

void rebuild_lookup(HistoryCatalog& catalog) {
  auto& lookup = catalog.lookup;
  lookup.attempts.clear();
  lookup.derived.clear();
  for (const auto& [id, record] : catalog.records.records) {
    const json::Value* data = data_of(record);
    const json::Value* attempt = data ? account_sync::json_lookup(*data, "attempt_id") : nullptr;
    if (attempt && attempt->is_string())
      lookup.attempts.insert_or_assign(attempt->get<std::string>(), id);
    else
      lookup.derived.insert_or_assign(std::tuple(text_or_empty(data, "kind"), text_or_empty(data, "original_record_id"),
                                                 text_or_empty(data, "text")),
                                      id);
  }
  lookup.matched = true;
}

json::Value live_record(const Uuid& id, const Uuid& device, const TranscriptRecord& content) {
  return account_sync::synced_record_to_json(SyncedRecord{id, device, Category::transcripts, 1, content});
}

// The record's content when it reads as a live transcript.
std::optional<TranscriptRecord> live_transcript(const SyncedRecord& record) {
  if (record.category != Category::transcripts || !record.content) return std::nullopt;
  const auto* t = std::get_if<TranscriptRecord>(&*record.content);
  return t ? std::optional(*t) : std::nullopt;
}

void add_job(HistoryCatalog& catalog, const SavedJob& job) {
  const std::string attempt = job.attempt_id.str();
  Uuid original_id;
  bool is_new = false;
  if (auto it = catalog.lookup.attempts.find(attempt); it != catalog.lookup.attempts.end()) {
    original_id = it->second;
  } else {
    original_id = Uuid::generate_v4();
    is_new = true;
  }
  TranscriptRecord original = OriginalTranscript{job.raw_text,       job.attempt_id,      job.recorded_at_ms,
                                                 job.input_language, job.output_language, job.selection};
  if (!account_sync::read_transcript_content(account_sync::transcript_content_json(original))) {
    insert_id(catalog.skipped, job.attempt_id);
    return;
  }
  if (is_new) {
    catalog.lookup.attempts.emplace(attempt, original_id);
    insert_record(catalog.records, original_id, live_record(original_id, catalog.device, original));
  }
  std::vector<std::pair<std::string, std::string>> candidates;
  if (job.corrected && *job.corrected != job.raw_text) candidates.emplace_back("corrected", *job.corrected);
  if (job.cleaned) candidates.emplace_back("cleaned", *job.cleaned);
  for (auto& [kind, text] : candidates) {
    auto key = std::tuple(kind, original_id.str(), text);
    auto found = catalog.lookup.derived.find(key);
    Uuid id = found != catalog.lookup.derived.end() ? found->second : Uuid::generate_v4();
    TranscriptRecord derived = DerivedTranscript{kind, text, original_id, original_id, job.updated_at_ms};
    if (!account_sync::read_transcript_content(account_sync::transcript_content_json(derived))) {
      insert_id(catalog.skipped, job.attempt_id);
      continue;
    }
    if (found != catalog.lookup.derived.end()) continue;
    catalog.lookup.derived.emplace(std::move(key), id);
    insert_record(catalog.records, id, live_record(id, catalog.device, derived));
  }
}

using StateLease = StoreLease<HistorySyncState>;

StoreResult<void> commit_state(StateLease& lease) {
  lease.modified = true;
  return commit_history_state_store(lease);
}

// The row as a synced record; none when it is missing or does not read.
std::optional<SyncedRecord> read_row(const HistoryRecordMap& rows, const Uuid& id) {
  auto it = rows.records.find(id);
  if (it == rows.records.end()) return std::nullopt;
  auto read = account_sync::read_synced_record(it->second);
  return read ? std::optional(std::move(*read)) : std::nullopt;
}

bool content_live(const json::Value& record) {
  const json::Value* content = account_sync::json_lookup(record, "content");
  const json::Value* state = content ? account_sync::json_lookup(*content, "state") : nullptr;
  return state && *state == "live";
}

// The recording time of a value that reads as a transcript original.
std::optional<std::uint64_t> recorded_at(const json::Value& value) {
  auto record = account_sync::read_synced_record(value);
  if (!record) return std::nullopt;
  auto t = live_transcript(*record);
  const auto* original = t ? std::get_if<OriginalTranscript>(&*t) : nullptr;
  return original ? std::optional(original->recorded_at_ms) : std::nullopt;
}

// The record ids, attempt and recording time an item kept aside names, as far as it reads.
struct Named {
  std::set<Uuid> records;
  std::optional<Uuid> attempt;
  std::optional<std::uint64_t> recorded_at;
};

Named named_by(const SetAsideItem& item) {
  Named named;
  auto add = [&](const json::Value* v) {
    if (auto id = v && v->is_string() ? Uuid::parse(v->get_ref<const std::string&>()) : std::nullopt)
      named.records.insert(*id);
  };
  if (auto key = Uuid::parse(item.key)) named.records.insert(*key);
  if (!item.value) return named;
  add(account_sync::json_lookup(*item.value, "id"));
  add(account_sync::json_lookup(*item.value, "record_id"));
  const json::Value* data = data_of(*item.value);
  if (!data) return named;
  add(account_sync::json_lookup(*data, "original_record_id"));
  named.attempt = Uuid::parse(text_or_empty(data, "attempt_id"));
  if (const json::Value* at = account_sync::json_lookup(*data, "recorded_at_ms")) named.recorded_at = json::as_u64(*at);
  return named;
}

// The items kept aside of what goes: the records `gone`, the attempts, what was recorded before
// the cutoff, and what was made from any of those.
SetAsidePick kept_aside_of(std::set<Uuid> gone, std::set<Uuid> attempts, std::uint64_t cutoff_ms) {
  return [gone = std::move(gone), attempts = std::move(attempts), cutoff_ms](const std::vector<SetAsideItem>& items) {
    std::vector<Named> named;
    for (const auto& item : items) named.push_back(named_by(item));
    auto dated = [&](const Named& n) {
      return (n.recorded_at && *n.recorded_at < cutoff_ms) || (n.attempt && attempts.contains(*n.attempt));
    };
    std::set<Uuid> all = gone;
    for (const auto& n : named)
      if (dated(n)) all.insert(n.records.begin(), n.records.end());
    std::vector<std::int64_t> rows;
    for (std::size_t i = 0; i < items.size(); ++i)
      if (dated(named[i]) || std::ranges::any_of(named[i].records, [&](const Uuid& id) { return all.contains(id); }))
        rows.push_back(items[i].row);
    return rows;
  };
}

}  // namespace

RecordEnvelope transcript_envelope(const AccountKey& account, const HistorySyncState& state, const Uuid& device,
                                   const Uuid& record_id, const Uuid& origin, std::uint64_t base_revision,
                                   account_sync::RecordContent content) {
  RecordEnvelope e;
  e.uid = account.uid;
  e.account_epoch = state.epoch;
  e.consent_generation = state.generation;
  e.category = Category::transcripts;
  e.operation_id = Uuid::generate_v4();
  e.device_id = device;
  e.record_id = record_id;
  e.origin_device_id = origin;
  e.base_revision = base_revision;
  e.content = std::move(content);
  e.history_enrollment_id = state.enrollment;
  return e;
}

std::optional<Uuid> family_root(const SyncedRecord& record) {
  auto t = live_transcript(record);
  if (!t) return std::nullopt;
  if (const auto* derived = std::get_if<DerivedTranscript>(&*t)) return derived->original_record_id;
  return record.id;
}

StoreResult<void> update_catalog_from_jobs(HistoryService& service, std::uint64_t generation,
                                           const std::vector<SavedJob>& jobs, CatalogUpdate mode) {
  auto stores = service.lock_stores();
  if (generation != service.generation()) return std::unexpected(RemoteError::superseded);
  auto lease = TRY(stores.open_catalog());
  auto& catalog = lease.document();
  if (!catalog.lookup.matched) rebuild_lookup(catalog);
  for (const auto& job : jobs)
    if (job.succeeded) add_job(catalog, job);
  if (mode == CatalogUpdate::full) {
    std::set<Uuid> given;
    for (const auto& job : jobs) given.insert(job.attempt_id);
    std::set<Uuid> kept;
    for (const auto& id : records_for_attempts(catalog.records, given)) kept.insert(id);
    remove_records_where(catalog.records, [&](const Uuid& id, const json::Value& value) -> std::optional<Uuid> {
      auto record = account_sync::read_synced_record(value);
      auto root = record ? family_root(*record) : std::nullopt;
      return root && kept.contains(*root) ? std::nullopt : std::optional(id);
    });
    std::vector<Uuid> gone;
    for (const auto& attempt : catalog.skipped.ids)
      if (!given.contains(attempt)) gone.push_back(attempt);
    for (const auto& attempt : gone) {
      catalog.skipped.ids.erase(attempt);
      catalog.skipped.touched.insert(attempt);
    }
    catalog.lookup.matched = false;
  }
  lease.modified = true;
  return commit_catalog_store(lease);
}

StoreResult<Uuid> record_transcript_edit(HistoryService& service, const AccountKey& account, const Uuid& parent,
                                         std::string_view text) {
  auto stores = service.lock_stores();
  auto lease = TRY(stores.load_state(account));
  auto& state = lease.document();
  if (!state.joined) return std::unexpected(RemoteError::permission_denied);
  auto parent_record = read_row(state.rows, parent);
  auto parent_content = parent_record ? live_transcript(*parent_record) : std::nullopt;
  if (!parent_content) return std::unexpected(RemoteError::invalid_response);
  Uuid id = Uuid::generate_v4();
  const auto* derived = std::get_if<DerivedTranscript>(&*parent_content);
  TranscriptRecord content = DerivedTranscript{
      "edited", std::string(text), derived ? derived->original_record_id : parent, parent, Clock::system().now_ms()};
  if (!account_sync::read_transcript_content(account_sync::transcript_content_json(content)))
    return std::unexpected(RemoteError::invalid_response);
  auto catalog = TRY(stores.open_catalog());
  const Uuid device = catalog.document().device;
  catalog.drop();
  push_outbox(state.outbox,
              account_sync::record_envelope_json(transcript_envelope(account, state, device, id, device, 0, content)));
  insert_record(state.rows, id, live_record(id, device, content));
  TRY(commit_state(lease));
  return id;
}

StoreResult<void> record_transcript_delete(HistoryService& service, const AccountKey& account, const Uuid& id) {
  auto stores = service.lock_stores();
  auto lease = TRY(stores.load_state(account));
  auto& state = lease.document();
  if (!state.joined) return std::unexpected(RemoteError::permission_denied);
  auto record = read_row(state.rows, id);
  if (!record) return std::unexpected(RemoteError::invalid_response);
  if (state.outbox.record_ids.contains(id.str())) return std::unexpected(RemoteError::busy);
  auto catalog = TRY(stores.open_catalog());
  const Uuid device = catalog.document().device;
  catalog.drop();
  push_outbox(state.outbox, account_sync::record_envelope_json(transcript_envelope(
                                account, state, device, id, record->origin_device_id, record->revision, std::nullopt)));
  insert_id(state.hidden, id);
  std::set<Uuid> gone{id};
  for (const auto& member : family_members(state.rows, id)) {
    gone.insert(member);
    remove_record(state.rows, member);
  }
  remove_record(state.rows, id);
  // What of the family was kept aside as unreadable goes with it.
  TRY(remove_set_aside_where(service.names.state(account), kept_aside_of(std::move(gone), {}, 0)));
  return commit_state(lease);
}

StoreResult<TranscriptPage> read_transcript_page(HistoryService& service, const AccountKey* account,
                                                 const std::optional<Uuid>& after) {
  auto stores = service.lock_stores();
  TranscriptPage page;
  if (account)
    page.records = TRY(read_entry_page(service.names.state(*account), entry::rows, after, kTranscriptPageLimit));
  else
    page.records = TRY(read_entry_page(service.names.kept(), entry::records, after, kTranscriptPageLimit));
  if (page.records.size() == static_cast<std::size_t>(kTranscriptPageLimit)) {
    const json::Value* id = account_sync::json_lookup(page.records.back(), "id");
    if (id && id->is_string()) page.next = Uuid::parse(id->get_ref<const std::string&>());
  }
  return page;
}

StoreResult<void> collect_record_lineage(const HistoryRecordMap& records, const Uuid& id, std::set<Uuid>& taken,
                                         std::vector<SyncedRecord>& out) {
  if (!taken.insert(id).second) return {};
  auto it = records.records.find(id);
  if (it == records.records.end()) return {};
  auto record = account_sync::read_synced_record(it->second);
  if (!record) return std::unexpected(RemoteError::invalid_response);
  if (auto t = live_transcript(*record))
    if (const auto* derived = std::get_if<DerivedTranscript>(&*t))
      TRY(collect_record_lineage(records, derived->parent_record_id, taken, out));
  out.push_back(std::move(*record));
  return {};
}

StoreResult<void> history_turn_off(HistoryService& service, const AccountKey& account, bool empty_rows) {
  service.mark_changed(account);
  auto stores = service.lock_stores();
  auto lease = TRY(stores.load_state(account));
  auto& state = lease.document();
  state.joined = false;
  state.enrollment.reset();
  while (!state.outbox.queue.empty()) pop_outbox(state.outbox);
  extend_id_set(state.eligible);
  state.preview.reset();
  if (empty_rows) clear_record_map(state.rows);
  return commit_state(lease);
}

StoreResult<LocalCopyCounts> count_account_transcripts(HistoryService& service, const AccountKey& account) {
  auto stores = service.lock_stores();
  auto counts = TRY(count_store(service.names.state(account)));
  return LocalCopyCounts{counts.of(entry::rows).live, counts.of(entry::outbox).all};
}

StoreResult<void> keep_account_transcripts(HistoryService& service, const AccountKey& account) {
  auto stores = service.lock_stores();
  auto lease = TRY(stores.load_state(account));
  const fs::path kept_path = service.names.kept().legacy;
  auto kept = TRY(load_kept_store(kept_path));
  for (const auto& [id, record] : lease.document().rows.records)
    if (content_live(record)) insert_record(kept, id, record);
  return commit_kept_store(kept_path, kept);
}

StoreResult<void> drop_account_transcripts(HistoryService& service, const AccountKey& account) {
  service.mark_changed(account);
  auto stores = service.lock_stores();
  auto lease = TRY(stores.load_state(account));
  auto& state = lease.document();
  state.joined = false;
  retain_records(state.rows, outbox_record_ids(state.outbox));
  state.preview.reset();
  return commit_state(lease);
}

StoreResult<void> remove_transcript_copies_before(HistoryService& service, std::uint64_t cutoff_ms) {
  auto alone = service.run_alone();
  auto stores = service.lock_stores();
  // A catalog update read before the clearing must not put its transcripts back.
  service.raise_generation();
  auto catalog = TRY(stores.open_catalog());
  const fs::path kept_path = service.names.kept().legacy;
  auto kept = TRY(load_kept_store(kept_path));
  // Every account store two folders below the accounts root; links and other files are passed over.
  std::vector<StateLease> states;
  std::error_code ec;
  const fs::path& accounts = service.names.accounts_root;
  if (fs::is_directory(fs::symlink_status(accounts, ec))) {
    std::vector<fs::path> found;
    for (const auto& project : fs::directory_iterator(accounts, ec)) {
      if (!project.is_directory(ec) || project.is_symlink(ec)) continue;
      for (const auto& folder : fs::directory_iterator(project.path(), ec)) {
        if (!folder.is_directory(ec) || folder.is_symlink(ec)) continue;
        auto store = StoreNames::state_in(folder.path());
        if (fs::exists(store.legacy) || fs::exists(store.file())) found.push_back(store.legacy);
      }
      if (ec) return std::unexpected(RemoteError::storage_failed);
    }
    if (ec) return std::unexpected(RemoteError::storage_failed);
    std::sort(found.begin(), found.end());
    for (const auto& path : found) states.push_back(TRY(load_history_state_store(stores.state_cache(), path)));
  }

  std::set<Uuid> records, attempts;
  auto select = [&](const HistoryRecordMap& map) {
    for (const auto& [id, value] : map.records) {
      auto at = recorded_at(value);
      if (!at || *at >= cutoff_ms) continue;
      records.insert(id);
      const json::Value* data = data_of(value);
      if (auto attempt = Uuid::parse(text_or_empty(data, "attempt_id"))) attempts.insert(*attempt);
    }
  };
  select(catalog.document().records);
  select(kept);
  for (auto& lease : states) select(lease.document().rows);
  // A derived record goes with its original.
  auto doomed = [&](const HistoryRecordMap& map) {
    std::set<Uuid> out = records;
    for (const auto& id : records)
      for (const auto& member : family_members(map, id)) out.insert(member);
    return out;
  };
  std::set<Uuid> removed;
  auto remove_selected = [&](HistoryRecordMap& map) {
    for (const auto& id : doomed(map)) {
      remove_record(map, id);
      removed.insert(id);
    }
  };
  remove_selected(catalog.document().records);
  remove_selected(kept);
  for (auto& lease : states) {
    auto& state = lease.document();
    remove_selected(state.rows);
    for (const auto& attempt : attempts) insert_id(state.excluded_attempts, attempt);
    for (const auto& id : records)
      if (state.eligible.ids.erase(id)) state.eligible.touched.insert(id);
    // The queue goes; reading the catalog from its start queues again what is left and eligible.
    while (!state.outbox.queue.empty()) pop_outbox(state.outbox);
    state.preview.reset();
    state.catalog_cursor = 0;
    TRY(commit_state(lease));
  }
  for (const auto& attempt : attempts)
    if (catalog.document().skipped.ids.erase(attempt)) catalog.document().skipped.touched.insert(attempt);
  catalog.document().lookup.matched = false;
  catalog.modified = true;
  TRY(commit_catalog_store(catalog));
  TRY(commit_kept_store(kept_path, kept));
  // The copies kept aside as unreadable go with what they were copies of.
  auto pick = kept_aside_of(std::move(removed), std::move(attempts), cutoff_ms);
  for (const auto& store : {service.names.catalog(), service.names.kept()}) TRY(remove_set_aside_where(store, pick));
  for (const auto& lease : states) TRY(remove_set_aside_where({StoreKind::state, lease.path()}, pick));
  return {};
}

}  // namespace quorin::api::history
