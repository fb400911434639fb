#include "sync_engine/apply.h"

#include <filesystem>
#include <mutex>

#include "lib/clock.h"
#include "lib/log.h"
#include "lib/store.h"

namespace quorin::api::sync_engine {
namespace {

void remove_journal(const LocalSyncContext& context, std::error_code& ec) {
  std::filesystem::remove(context.journal_path(), ec);
}

}  // namespace

void keep_receipt(LocalSyncState& image, const Uuid& key, const AppliedReceipt& receipt) {
  if (image.receipts.size() >= kMaxStoredReceipts) image.receipts.erase(image.receipts.begin());
  image.receipts.push_back({key, receipt});
}

Image image_of(const Local& local, const LocalSyncState& state) {
  return {local, state.theme, state.shadow, state.origins};
}

ApiResult<AppliedReceipt> commit_local_change(LocalSyncContext& context, LocalSyncState& image, const Uuid& change_id,
                                              const Image& before, const Image& after, const ReceiptParams& receipt,
                                              const std::optional<RollbackParams>& rollback) {
  TRY(write_store_text(context.journal_path(), to_json_text(ImportJournal{change_id, before})));
  std::error_code ignored;
  // A failure puts the documents back at once; the restore's own result cannot be acted on.
  auto undo = [&] {
    context.documents.restore(after.local, before.local);
    remove_journal(context, ignored);
  };
  if (auto stored = context.documents.apply(before.local, after.local); !stored) {
    undo();
    return std::unexpected(stored.error());
  }
  LocalSyncState next = image;
  next.theme = after.theme;
  next.shadow = after.shadow;
  next.origins = after.origins;
  next.digest = local_digest(after.local, after.theme, after.shadow);
  ++next.local_revision;
  if (rollback) {
    if (rollback->drop_preview) next.preview.reset();
    next.snapshot = Snapshot{rollback->id, rollback->import_id, next.local_revision, rollback->touched, before};
  }
  AppliedReceipt applied{receipt.import_id, next.local_revision, receipt.rollback_snapshot_id, receipt.outcomes,
                         receipt.theme};
  keep_receipt(next, receipt.key, applied);
  next.committed = change_id;
  if (auto written = write_local_sync_state(context, next); !written) {
    undo();
    return std::unexpected(written.error());
  }
  image = std::move(next);
  remove_journal(context, ignored);
  context.applied_changes.raise();
  return applied;
}

ApiResult<SyncApplied> apply_sync_results(LocalSyncContext& context, const std::vector<ApplyItem>& items) {
  if (items.empty()) return SyncApplied{};
  std::lock_guard lock(context.lock);
  auto image = TRY(read_local_sync_state(context));
  auto local = TRY(assign_dictionary_identities(context, image));

  // A record the user changed since the caller looked keeps the user's version.
  auto now = build_local_image(local, image.theme, image.shadow);
  std::vector<const ApplyItem*> kept;
  for (const auto& item : items) {
    if (item.expected) {
      auto it = now.find(item.id);
      account_sync::RecordContent current;
      if (it != now.end()) current = it->second;
      if (current != *item.expected) continue;
    }
    kept.push_back(&item);
  }
  if (kept.empty()) return SyncApplied{};

  std::vector<SettingContent> settings;
  for (const auto* item : kept)
    if (item->content)
      if (const auto* s = std::get_if<SettingContent>(&*item->content)) settings.push_back(*s);
  auto applied = apply_portable_settings(local, image.theme, image.shadow, settings, *context.models);

  Origins origins = image.origins;
  bool dictionary_changed = false;
  for (const auto* item : kept) {
    origins[item->id] = item->origin;
    if (!item->content) {
      if (account_sync::setting_key_for_id(item->id)) continue;  // a setting is never deleted
      if (remove_dictionary_entry(applied.local.vocabulary, item->id)) dictionary_changed = true;
      origins.erase(item->id);
    } else if (const auto* entry = std::get_if<DictionaryEntry>(&*item->content)) {
      put_dictionary_entry(applied.local.vocabulary, item->id, *entry);
      dictionary_changed = true;
    }
  }
  if (dictionary_changed) {
    sort_dictionary_entries(applied.local.vocabulary);
    if (!validate_vocabulary_document(applied.local.vocabulary))
      return std::unexpected(ApiError::permanent(
          ErrorCode::invalid_request, "Synced dictionary entries would exceed this device's dictionary limits."));
  }
  Image before = image_of(local, image);
  Image after{applied.local, applied.theme, applied.shadow, std::move(origins)};
  Uuid change = Uuid::generate_v4();
  TRY(commit_local_change(context, image, change, before, after, {change, change, change, {}, std::nullopt},
                          std::nullopt));
  std::erase_if(image.receipts, [&](const StoredReceipt& r) { return r.key == change; });
  TRY(write_local_sync_state(context, image));
  return SyncApplied{applied.outcomes, dictionary_changed};
}

ApiResult<void> keep_local_entry(LocalSyncContext& context, const Uuid& id) {
  std::lock_guard lock(context.lock);
  auto image = TRY(read_local_sync_state(context));
  auto local = TRY(assign_dictionary_identities(context, image));
  std::optional<DictionaryEntry> kept;
  for (const auto& [entry_id, entry] : dictionary_entry_list(local.vocabulary))
    if (entry_id == id) kept = entry;
  if (!kept) return {};
  Image before = image_of(local, image);
  Image after = before;
  remove_dictionary_entry(after.local.vocabulary, id);
  put_dictionary_entry(after.local.vocabulary, Uuid::generate_v4(), *kept);
  sort_dictionary_entries(after.local.vocabulary);
  after.origins.erase(id);
  Uuid change = Uuid::generate_v4();
  TRY(commit_local_change(context, image, change, before, after, {change, change, change, {}, std::nullopt},
                          std::nullopt));
  std::erase_if(image.receipts, [&](const StoredReceipt& r) { return r.key == change; });
  return write_local_sync_state(context, image);
}

ApiResult<void> dismiss_journal_notice(LocalSyncContext& context) {
  std::lock_guard lock(context.lock);
  context.journal_set_aside = false;
  std::error_code ec;
  std::filesystem::remove(context.journal_notice_path(), ec);
  if (ec) return std::unexpected(sync_state_save_error());
  return {};
}

ApiResult<void> recover_interrupted_change(LocalSyncContext& context) {
  auto text = read_file(context.journal_path());
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(sync_state_save_error());
  }
  auto image = TRY(read_local_sync_state(context));
  auto journal = read_import_journal(*text);
  if (!journal) {
    // Kept, never deleted: the change it would have put back may be half done, and the user is told.
    auto aside = set_aside_damaged(context.journal_path(), Clock::system().now_ms());
    if (!aside) return std::unexpected(sync_state_save_error());
    log::warn("damaged sync journal set aside as {}; its change could not be put back", aside->filename().string());
    context.journal_set_aside = true;
    // Told until the user dismisses it; a notice that cannot be kept is told in this run only.
    if (!write_store_text(context.journal_notice_path(), aside->filename().string()))
      log::warn("the notice of the set-aside sync journal could not be kept");
    return {};
  }
  if (image.committed != journal->id) {
    auto loaded = TRY(context.documents.load());
    TRY(context.documents.apply(loaded, journal->before.local));
  }
  std::error_code ec;
  remove_journal(context, ec);
  if (ec) return std::unexpected(sync_state_save_error());
  return {};
}

}  // namespace quorin::api::sync_engine
