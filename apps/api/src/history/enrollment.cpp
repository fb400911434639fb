#include "history/enrollment.h"

#include "account_sync/wire.h"

namespace quorin::api::history {

using account_sync::AccountDocument;
using account_sync::Category;

namespace {

struct Current {
  HistoryService& service;
  const AccountKey& account;
  const CloudAccess& cloud;
  std::uint64_t counter;

  StoreResult<void> check() const {
    if (!cloud.is_current() || service.account_slot(account) != counter)
      return std::unexpected(RemoteError::superseded);
    return {};
  }
};

json::Value transcripts_history(const AccountDocument& document) {
  const json::Value* history = account_sync::json_lookup(document.consent.transcripts, "history");
  return history ? *history : json::Value();
}

std::optional<std::string> enrollment_text(const AccountDocument& document) {
  auto history = transcripts_history(document);
  const json::Value* id = history.is_object() ? account_sync::json_lookup(history, "enrollment_id") : nullptr;
  return id && id->is_string() ? std::optional(id->get<std::string>()) : std::nullopt;
}

bool transcripts_enabled(const AccountDocument& document) {
  const json::Value* enabled = account_sync::json_lookup(document.consent.transcripts, "enabled");
  return enabled && *enabled == true;
}

}  // namespace

StoreResult<HistoryPreview> preview_history(HistoryService& service, const AccountKey& account,
                                            const CloudAccess& cloud, HistoryMode mode) {
  auto alone = service.run_alone();
  Current current{service, account, cloud, service.account_slot(account)};
  TRY(current.check());
  auto document = TRY(cloud.remote.get_account_document());
  TRY(current.check());
  auto stores = service.lock_stores();
  auto catalog = TRY(stores.open_catalog());
  HistoryPreview preview;
  preview.id = Uuid::generate_v4();
  preview.mode = mode;
  const auto& records = catalog.document().records.records;
  preview.local_records = mode == HistoryMode::include_existing ? records.size() : 0;
  preview.trust = std::string(kTrustLabel);
  for (const auto& [id, record] : records) {
    const json::Value* content = account_sync::json_lookup(record, "content");
    const json::Value* data = content ? account_sync::json_lookup(*content, "data") : nullptr;
    const json::Value* attempt = data ? account_sync::json_lookup(*data, "attempt_id") : nullptr;
    if (auto attempt_id =
            attempt && attempt->is_string() ? Uuid::parse(attempt->get_ref<const std::string&>()) : std::nullopt)
      preview.attempts.insert(*attempt_id);
  }
  if (document) {
    preview.epoch = document->account_epoch;
    preview.revision = document->consent.revision;
  }
  catalog.drop();
  auto lease = TRY(stores.load_state(account));
  lease.document().preview = preview;
  lease.modified = true;
  TRY(commit_history_state_store(lease));
  return preview;
}

StoreResult<void> confirm_history(HistoryService& service, const AccountKey& account, const CloudAccess& cloud,
                                  const Uuid& preview_id, std::string_view trust) {
  auto alone = service.run_alone();
  Current current{service, account, cloud, service.account_slot(account)};
  TRY(current.check());
  std::optional<HistoryPreview> preview;
  std::optional<Uuid> enrollment;
  bool joined = false;
  {
    auto stores = service.lock_stores();
    auto lease = TRY(stores.load_state(account));
    preview = lease.document().preview;
    enrollment = lease.document().enrollment;
    joined = lease.document().joined;
  }
  if (!preview || preview->id != preview_id || trust != kTrustLabel)
    return std::unexpected(RemoteError::permission_denied);
  auto read = TRY(cloud.remote.get_account_document());
  AccountDocument document;
  if (read) {
    document = std::move(*read);
  } else {
    TRY(current.check());
    document = TRY(cloud.remote.write_consent());
  }
  TRY(current.check());
  if (!document.active || document.account_epoch != preview->epoch || document.consent.revision != preview->revision)
    return std::unexpected(RemoteError::permission_denied);

  auto cloud_enrollment = enrollment_text(document);
  bool same_enrollment = joined && cloud_enrollment == (enrollment ? std::optional(enrollment->str()) : std::nullopt);
  auto history = transcripts_history(document);
  const json::Value* mode = history.is_object() ? account_sync::json_lookup(history, "mode") : nullptr;
  bool keep =
      transcripts_enabled(document) && (!same_enrollment || (mode && *mode == history_mode_name(preview->mode)));
  if (!keep) {
    auto consent = document.consent;
    consent.revision += 1;
    consent.transcripts = {
        {"enabled", true},
        {"generation", read_generation(document.consent.transcripts) + 1},
        {"history", {{"mode", history_mode_name(preview->mode)}, {"enrollment_id", Uuid::generate_v4().str()}}}};
    TRY(current.check());
    auto written = TRY(cloud.remote.write_consent_checked(consent));
    if (!written) return std::unexpected(RemoteError::permission_denied);
    document = std::move(*written);
  }
  TRY(current.check());
  auto enrolled = enrollment_text(document);
  auto enrollment_id = enrolled ? Uuid::parse(*enrolled) : std::nullopt;
  if (!enrollment_id || !is_canonical_uuid(*enrolled)) return std::unexpected(RemoteError::invalid_response);

  {
    auto stores = service.lock_stores();
    auto catalog = TRY(stores.open_catalog());
    auto lease = TRY(stores.load_state(account));
    auto& state = lease.document();
    state.epoch = document.account_epoch;
    state.generation = read_generation(document.consent.transcripts);
    state.enrollment = enrollment_id;
    state.trust = std::string(kTrustLabel);
    state.joined = true;
    while (!state.outbox.queue.empty()) pop_outbox(state.outbox);
    extend_id_set(state.eligible);
    state.catalog_cursor = 0;
    extend_id_set(state.excluded_attempts);
    for (const auto& [id, value] : catalog.document().records.records) {
      auto record = account_sync::read_synced_record(value);
      if (!record) return std::unexpected(RemoteError::invalid_response);
      auto root = family_root(*record);
      if (!root || *root != record->id) continue;
      const auto& original =
          std::get<account_sync::OriginalTranscript>(std::get<account_sync::TranscriptRecord>(*record->content));
      insert_id(state.excluded_attempts, original.attempt_id);
      if (preview->mode == HistoryMode::include_existing && preview->attempts.contains(original.attempt_id))
        insert_id(state.eligible, id);
    }
    state.preview.reset();
    lease.modified = true;
    catalog.drop();
    TRY(commit_history_state_store(lease));
  }
  service.resume_account(account);
  return {};
}

StoreResult<void> turn_off_history(HistoryService& service, const AccountKey& account, const CloudAccess& cloud) {
  TRY(unjoin_history_state(service, account));
  auto alone = service.run_alone();
  Current current{service, account, cloud, service.account_slot(account)};
  TRY(current.check());
  auto document = TRY(cloud.remote.get_account_document());
  if (document && transcripts_enabled(*document)) {
    TRY(current.check());
    auto consent = account_sync::set_category_enabled(document->consent, Category::transcripts, false);
    auto written = TRY(cloud.remote.write_consent_checked(consent));
    if (!written) return std::unexpected(RemoteError::permission_denied);
  }
  TRY(current.check());
  return history_turn_off(service, account, false);
}

StoreResult<TranscriptPage> restore_transcript_page(HistoryService& service, const AccountKey& account,
                                                    const CloudAccess& cloud, const std::optional<Uuid>& after) {
  auto alone = service.run_alone();
  Current current{service, account, cloud, service.account_slot(account)};
  TRY(current.check());
  auto first = TRY(cloud.remote.get_account_document());
  if (!first || !first->active) return std::unexpected(RemoteError::permission_denied);
  TRY(current.check());
  auto page = TRY(cloud.remote.query_transcripts(after));
  TRY(current.check());
  auto second = TRY(cloud.remote.get_account_document());
  if (!second || !(*second == *first)) return std::unexpected(RemoteError::permission_denied);
  TRY(current.check());

  auto stores = service.lock_stores();
  auto lease = TRY(stores.load_state(account));
  auto& state = lease.document();
  std::vector<Uuid> shown;
  for (const auto& record : page.records) {
    if (record.category != Category::transcripts) return std::unexpected(RemoteError::invalid_response);
    if (!record.content) {
      insert_id(state.hidden, record.id);
      for (const auto& member : family_members(state.rows, record.id)) remove_record(state.rows, member);
      remove_record(state.rows, record.id);
      continue;
    }
    auto root = family_root(record);
    if (state.hidden.ids.contains(record.id) || (root && state.hidden.ids.contains(*root))) continue;
    insert_record(state.rows, record.id, account_sync::synced_record_to_json(record));
    shown.push_back(record.id);
  }
  TranscriptPage out;
  for (const auto& id : shown)
    if (auto it = state.rows.records.find(id); it != state.rows.records.end()) out.records.push_back(it->second);
  out.next = page.next;
  lease.modified = true;
  TRY(commit_history_state_store(lease));
  return out;
}

}  // namespace quorin::api::history
