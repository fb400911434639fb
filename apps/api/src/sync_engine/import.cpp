#include "sync_engine/import.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "account_sync/portable_file.h"
#include "lib/store.h"

namespace quorin::api::sync_engine {
namespace {

using account_sync::setting_record_id;

std::vector<SettingContent> setting_contents(const std::vector<CategoryRecord>& records) {
  std::vector<SettingContent> settings;
  for (const auto& r : records)
    if (const auto* s = std::get_if<SettingContent>(&r.data)) settings.push_back(*s);
  return settings;
}

// "value" of a setting content's JSON; null when it has none.
json::Value value_member(const json::Value& content) {
  const auto* v = account_sync::json_lookup(content, "value");
  return v ? *v : json::Value(nullptr);
}

// Each kind's list in common order: entries without identity first, then ascending identity.
bool in_common_order(const VocabularyDocument& vocabulary) {
  auto entries = dictionary_entry_list(vocabulary);
  for (std::size_t i = 1; i < entries.size(); ++i) {
    const auto& [prev_id, prev] = entries[i - 1];
    const auto& [id, entry] = entries[i];
    if (prev.kind == entry.kind && prev_id && (!id || *id < *prev_id)) return false;
  }
  return true;
}

ApiError unknown_theme() { return ApiError::permanent(ErrorCode::invalid_request, "Unknown theme."); }

bool is_theme_id(std::string_view id) {
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// The record of the preview read back, when it is a settings or dictionary one.
std::optional<CategoryRecord> held_record(const json::Value& v) {
  for (auto category : {Category::settings, Category::dictionary})
    if (auto r = account_sync::read_category_record(v, category)) return *r;
  return std::nullopt;
}

}  // namespace

ImportPreview compute_import_preview(const LocalSyncState& state, const Local& local,
                                     const std::vector<CategoryRecord>& records,
                                     const std::vector<Category>& categories, ImportMode mode, Disposition disposition,
                                     const Uuid& export_id, const ModelAvailability& models) {
  ImportPreview p;
  p.import_id = Uuid::generate_v4();
  p.export_id = export_id;
  p.mode = mode;
  p.categories = categories;
  p.disposition = disposition;
  p.expected_local_revision = state.local_revision;

  auto dry = apply_portable_settings(local, state.theme, state.shadow, setting_contents(records), models);
  auto current = build_local_image(local, state.theme, state.shadow);
  std::vector<Uuid> dictionary_ids;
  std::map<Uuid, DictionaryEntry> entries;
  for (const auto& [id, entry] : dictionary_entry_list(local.vocabulary))
    if (id) entries.emplace(*id, entry);
  std::set<Uuid> incoming_ids;

  for (const auto& record : records) {
    json::Value incoming = account_sync::entry_content_json(record.data);
    if (const auto* setting = std::get_if<SettingContent>(&record.data)) {
      auto it = dry.outcomes.find(setting->key());
      Outcome outcome = it == dry.outcomes.end() ? Outcome{Outcome::Kind::unchanged} : it->second;
      (outcome.kind == Outcome::Kind::preserved ? p.preserve_ids : p.apply_ids).push_back(record.id);
      auto now = current.find(record.id);
      std::optional<json::Value> now_json;
      if (now != current.end()) now_json = account_sync::entry_content_json(now->second);
      if (now_json == incoming) continue;
      std::optional<json::Value> now_value;
      if (now_json) now_value = value_member(*now_json);
      p.settings.push_back({record.id, setting->key(), now_value, value_member(incoming), outcome_json(outcome)});
    } else if (const auto* entry = std::get_if<DictionaryEntry>(&record.data)) {
      incoming_ids.insert(record.id);
      auto it = entries.find(record.id);
      if (it != entries.end() && it->second == *entry) {
        ++p.dictionary.unchanged;
        dictionary_ids.push_back(record.id);
      } else if (it != entries.end()) {
        p.dictionary.conflicts.push_back({record.id, account_sync::dictionary_entry_json(it->second), incoming});
        p.conflict_ids.push_back(record.id);
      } else {
        bool overlaps = std::any_of(entries.begin(), entries.end(), [&](const auto& e) {
          return e.second.kind == entry->kind && e.second.first == entry->first;
        });
        if (overlaps) ++p.dictionary.overlapping;
        p.dictionary.added.push_back({record.id, incoming});
        dictionary_ids.push_back(record.id);
      }
    }
  }
  p.apply_ids.insert(p.apply_ids.end(), dictionary_ids.begin(), dictionary_ids.end());
  if (std::find(categories.begin(), categories.end(), Category::dictionary) != categories.end()) {
    if (mode == ImportMode::replace_selected)
      for (const auto& [id, entry] : entries)
        if (!incoming_ids.contains(id))
          p.dictionary.removed.push_back({id, account_sync::dictionary_entry_json(entry)});
    p.dictionary.reordered =
        !p.dictionary.added.empty() || !p.dictionary.removed.empty() || !in_common_order(local.vocabulary);
  }
  return p;
}

ApiResult<ImportPreview> preview_import(LocalSyncContext& context, const std::vector<CategoryRecord>& records,
                                        const std::vector<Category>& requested, const ImportSource& source,
                                        const Uuid& export_id, ImportMode mode, Disposition disposition) {
  std::vector<Category> categories;
  for (auto c : {Category::settings, Category::dictionary})
    if (std::find(requested.begin(), requested.end(), c) != requested.end()) categories.push_back(c);
  if (categories.empty())
    return std::unexpected(ApiError::permanent(ErrorCode::invalid_request, "Choose settings, dictionary or both."));

  std::lock_guard lock(context.lock);
  auto state = TRY(read_local_sync_state(context));
  auto local = TRY(assign_dictionary_identities(context, state));
  std::vector<CategoryRecord> kept;
  for (const auto& r : records) {
    auto c = account_sync::category_of(r.data);
    if (c != Category::transcripts && std::find(categories.begin(), categories.end(), c) != categories.end())
      kept.push_back(r);
  }
  auto preview = compute_import_preview(state, local, kept, categories, mode, disposition, export_id, *context.models);
  Pending pending{preview, source, {}};
  for (const auto& r : kept) pending.records.push_back(account_sync::category_record_json(r));
  state.preview = std::move(pending);
  TRY(write_local_sync_state(context, state));
  return preview;
}

ApiResult<ImportPreview> preview_portable_file(LocalSyncContext& context, std::string_view bytes,
                                               const std::vector<Category>& categories, ImportMode mode) {
  auto file = account_sync::read_portable_file(bytes);
  if (!file) {
    bool version = file.error() == account_sync::DocumentError::unsupported_version;
    return std::unexpected(
        ApiError::permanent(ErrorCode::invalid_request, version ? "unsupported_version" : "invalid_file"));
  }
  auto records = std::move(file->settings);
  records.insert(records.end(), file->dictionary.begin(), file->dictionary.end());
  return preview_import(context, records, categories, {}, file->export_id, mode, Disposition::restore_once);
}

ApiResult<std::optional<ImportSource>> load_pending_import(LocalSyncContext& context, const Uuid& import_id) {
  std::lock_guard lock(context.lock);
  auto state = TRY(read_local_sync_state(context));
  if (state.preview && state.preview->view.import_id == import_id) return state.preview->source;
  return std::nullopt;
}

ApiResult<std::pair<ImportReceipt, std::optional<AppliedImport>>> apply_pending_import(LocalSyncContext& context,
                                                                                       const Uuid& import_id,
                                                                                       const ImportChoices& choices) {
  using Answer = std::pair<ImportReceipt, std::optional<AppliedImport>>;
  auto refused = [&](NotAppliedReason reason) { return Answer{{import_id, std::nullopt, reason}, std::nullopt}; };
  std::lock_guard lock(context.lock);
  auto state = TRY(read_local_sync_state(context));
  for (const auto& stored : state.receipts)
    if (stored.key == import_id) return Answer{{import_id, stored.receipt, {}}, std::nullopt};
  if (!state.preview || state.preview->view.import_id != import_id) return refused(NotAppliedReason::stale_preview);
  auto local = TRY(assign_dictionary_identities(context, state));
  const Pending pending = *state.preview;
  const ImportPreview& view = pending.view;
  if (state.local_revision != view.expected_local_revision) return refused(NotAppliedReason::stale_preview);
  for (const auto& id : view.conflict_ids)
    if (!choices.contains(id)) return refused(NotAppliedReason::conflict);

  std::vector<CategoryRecord> items;
  for (const auto& held : pending.records) {
    auto record = held_record(held);
    if (!record) continue;
    auto choice = choices.find(record->id);
    if (choice != choices.end() && choice->second == Choice::local) continue;
    items.push_back(std::move(*record));
  }
  auto applied = apply_portable_settings(local, state.theme, state.shadow, setting_contents(items), *context.models);
  Origins origins = state.origins;
  if (std::find(view.categories.begin(), view.categories.end(), Category::dictionary) != view.categories.end()) {
    for (const auto& removed : view.dictionary.removed) remove_dictionary_entry(applied.local.vocabulary, removed.id);
    for (const auto& item : items)
      if (const auto* entry = std::get_if<DictionaryEntry>(&item.data)) {
        put_dictionary_entry(applied.local.vocabulary, item.id, *entry);
        origins[item.id] = item.origin_device_id;
      }
    sort_dictionary_entries(applied.local.vocabulary);
    if (!validate_vocabulary_document(applied.local.vocabulary)) return refused(NotAppliedReason::invalid);
  }
  for (const auto& item : items)
    if (std::holds_alternative<SettingContent>(item.data)) origins[item.id] = item.origin_device_id;

  Image before = image_of(local, state);
  Image after{applied.local, applied.theme, applied.shadow, std::move(origins)};
  Uuid snapshot_id = Uuid::generate_v4();
  AppliedImport done{view.categories, pending.source, view.disposition};
  // Nothing changes here (entries put in order are no change): there is nothing to undo, so the
  // last import's undo stays as it was.
  if (local_digest(after.local, after.theme, after.shadow) == state.digest) {
    AppliedReceipt receipt{import_id, state.local_revision, snapshot_id, applied.outcomes, std::nullopt};
    state.origins = std::move(after.origins);
    state.preview.reset();
    keep_receipt(state, import_id, receipt);
    if (!write_local_sync_state(context, state)) return refused(NotAppliedReason::storage_failed);
    return Answer{{import_id, receipt, {}}, std::move(done)};
  }
  std::optional<Theme> theme;
  if (after.theme && after.theme != before.theme) theme = after.theme;
  std::set<Category> touched(view.categories.begin(), view.categories.end());
  auto committed = commit_local_change(context, state, import_id, before, after,
                                       {import_id, import_id, snapshot_id, applied.outcomes, theme},
                                       RollbackParams{snapshot_id, import_id, touched});
  if (!committed) return refused(NotAppliedReason::storage_failed);
  return Answer{{import_id, *committed, {}}, std::move(done)};
}

ApiResult<void> discard_pending_import(LocalSyncContext& context, const Uuid& import_id) {
  std::lock_guard lock(context.lock);
  auto state = TRY(read_local_sync_state(context));
  if (!state.preview || state.preview->view.import_id != import_id) return {};
  state.preview.reset();
  return write_local_sync_state(context, state);
}

ApiResult<ImportReceipt> rollback_import(LocalSyncContext& context, const Uuid& import_id,
                                         const Uuid& rollback_snapshot_id, std::uint64_t expected_revision) {
  auto refused = [&](NotAppliedReason reason) { return ImportReceipt{import_id, std::nullopt, reason}; };
  std::lock_guard lock(context.lock);
  auto state = TRY(read_local_sync_state(context));
  for (const auto& stored : state.receipts)
    if (stored.key == rollback_snapshot_id) return ImportReceipt{import_id, stored.receipt, {}};
  if (!state.snapshot || state.snapshot->id != rollback_snapshot_id || state.snapshot->import_id != import_id)
    return refused(NotAppliedReason::invalid);
  auto local = TRY(assign_dictionary_identities(context, state));
  if (state.local_revision != expected_revision) return refused(NotAppliedReason::stale_preview);

  const Snapshot snapshot = *state.snapshot;
  const Image& b = snapshot.before;
  Image current = image_of(local, state);
  Image restored = current;
  if (snapshot.touched.contains(Category::settings)) {
    restored.local.settings = b.local.settings;
    restored.theme = b.theme;
    restored.shadow = b.shadow;
    // The active mode comes back only while its profile still exists; polish stays as it is.
    if (restored.local.modes && b.local.modes) {
      const auto& profiles = restored.local.modes->profiles;
      if (std::any_of(profiles.begin(), profiles.end(),
                      [&](const auto& p) { return p.first == b.local.modes->active; }))
        restored.local.modes->active = b.local.modes->active;
    }
  }
  if (snapshot.touched.contains(Category::dictionary)) {
    restored.local.vocabulary = b.local.vocabulary;
    restored.origins = b.origins;
  }
  Uuid next_snapshot = Uuid::generate_v4();
  std::optional<Theme> theme;
  if (restored.theme && restored.theme != current.theme) theme = restored.theme;
  auto committed = commit_local_change(context, state, rollback_snapshot_id, current, restored,
                                       {rollback_snapshot_id, import_id, next_snapshot, {}, theme},
                                       RollbackParams{next_snapshot, import_id, snapshot.touched, false});
  if (!committed) return refused(NotAppliedReason::storage_failed);
  return ImportReceipt{import_id, *committed, {}};
}

ApiResult<std::string> build_portable_export(LocalSyncContext& context, std::uint64_t now_ms) {
  auto snapshot = TRY(prepare_local_snapshot(context));
  auto local = TRY(context.documents.load());
  account_sync::PortableFile file;
  for (std::size_t k = 0; k < account_sync::kSettingKeyCount; ++k) {
    Uuid id = setting_record_id(static_cast<SettingKey>(k));
    if (auto it = snapshot.records.find(id); it != snapshot.records.end())
      file.settings.push_back({id, origin_for(snapshot, id), it->second});
  }
  for (const auto& [id, entry] : dictionary_entry_list(local.vocabulary))
    if (id) file.dictionary.push_back({*id, origin_for(snapshot, *id), entry});
  file.export_id = Uuid::generate_v4();
  file.created_at_ms = now_ms;
  if (!account_sync::check_portable_dictionary(file))
    return std::unexpected(ApiError::permanent(ErrorCode::invalid_request,
                                               "The dictionary is larger than a portable file allows (200 entries of "
                                               "each kind, 256 KiB). Nothing was removed."));
  auto text = account_sync::portable_file_text(file);
  if (!text) return std::unexpected(sync_state_save_error());
  return std::move(*text);
}

ApiResult<void> set_portable_theme(LocalSyncContext& context, const std::string& id, const std::string& kind) {
  if (!is_theme_id(id) || (kind != "dark" && kind != "light")) return std::unexpected(unknown_theme());
  std::lock_guard lock(context.lock);
  auto state = TRY(read_local_sync_state(context));
  Theme theme{id, kind};
  if (state.theme == theme) return {};
  state.theme = theme;
  TRY(write_local_sync_state(context, state));
  TRY(assign_dictionary_identities(context, state));
  context.applied_changes.raise();
  return {};
}

ApiResult<account_sync::PortableStatus> portable_device_status(LocalSyncContext& context) {
  auto snapshot = TRY(prepare_local_snapshot(context));
  account_sync::PortableStatus status;
  for (const auto& [key, shadow] : snapshot.shadow) status.kept.push_back({key, shadow.value, shadow.reason});
  std::lock_guard lock(context.lock);
  auto state = TRY(read_local_sync_state(context));
  if (const auto& s = state.snapshot)
    status.last_import = account_sync::LastImport{s->import_id, s->id, s->revision, state.local_revision,
                                                  std::vector<Category>(s->touched.begin(), s->touched.end())};
  status.theme = state.theme;
  status.record_set_aside = context.record_set_aside.load();
  std::error_code ec;
  status.journal_set_aside =
      context.journal_set_aside.load() || std::filesystem::exists(context.journal_notice_path(), ec);
  return status;
}

}  // namespace quorin::api::sync_engine
