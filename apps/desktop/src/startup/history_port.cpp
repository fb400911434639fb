#include "startup/history_port.h"
#include "service/service.h"

#include "history/enrollment.h"
#include "history/pass.h"
#include "jobs/runtime.h"
#include "service/history_candidates.h"

namespace quorin::desktop {
namespace {

namespace history = api::history;

history::CloudAccess access(const HistoryCloud& cloud) { return {cloud.remote, cloud.is_current}; }

}  // namespace

std::uint64_t ServiceHistoryPort::account_slot(const AccountKey& account) { return service_->account_slot(account); }

HistoryResult<void> ServiceHistoryPort::unjoin(const AccountKey& account) {
  return history::unjoin_history_state(*service_, account);
}

HistoryResult<HistoryStatus> ServiceHistoryPort::status(const AccountKey& account) {
  return history::history_status(*service_, account);
}

std::optional<std::pair<bool, std::uint64_t>> ServiceHistoryPort::pending(const AccountKey& account) {
  auto status = history::history_status(*service_, account);
  if (!status) return std::nullopt;
  return std::pair{status->joined, status->pending};
}

std::expected<void, CollectFailure> ServiceHistoryPort::collect_candidates() {
  auto runtime = api::shared_runtime();
  if (!runtime || !(*runtime)->jobs()) return std::unexpected(api::account_sync::JobsUnreadable{});
  return api::collect_history_candidates(*service_, **runtime);
}

HistoryResult<void> ServiceHistoryPort::run_pass(const AccountKey& account, const HistoryCloud& cloud) {
  return history::run_history_sync(*service_, account, cloud.remote, cloud.is_current);
}

HistoryResult<HistoryPreview> ServiceHistoryPort::preview(const AccountKey& account, const HistoryCloud& cloud,
                                                          HistoryMode mode) {
  return history::preview_history(*service_, account, access(cloud), mode);
}

HistoryResult<void> ServiceHistoryPort::confirm(const AccountKey& account, const HistoryCloud& cloud, const Uuid& id,
                                                const std::string& trust) {
  return history::confirm_history(*service_, account, access(cloud), id, trust);
}

HistoryResult<void> ServiceHistoryPort::turn_off(const AccountKey& account, const HistoryCloud& cloud) {
  return history::turn_off_history(*service_, account, access(cloud));
}

HistoryResult<TranscriptPage> ServiceHistoryPort::page(const AccountKey* account, const std::optional<Uuid>& after) {
  return history::read_transcript_page(*service_, account, after);
}

HistoryResult<TranscriptPage> ServiceHistoryPort::restore_page(const AccountKey& account, const HistoryCloud& cloud,
                                                               const std::optional<Uuid>& after) {
  return history::restore_transcript_page(*service_, account, access(cloud), after);
}

HistoryResult<Uuid> ServiceHistoryPort::edit(const AccountKey& account, const Uuid& parent, const std::string& text) {
  return history::record_transcript_edit(*service_, account, parent, text);
}

HistoryResult<void> ServiceHistoryPort::remove(const AccountKey& account, const Uuid& id) {
  return history::record_transcript_delete(*service_, account, id);
}

HistoryResult<void> ServiceHistoryPort::dismiss_set_aside(const AccountKey& account) {
  return history::dismiss_set_aside_notice(*service_, account);
}

void ServiceHistoryPort::account_changed(const AccountKey& account) { service_->mark_changed(account); }

HistoryResult<std::pair<std::uint64_t, std::uint64_t>> ServiceHistoryPort::local_copy_counts(
    const AccountKey& account) {
  auto counts = TRY(history::count_account_transcripts(*service_, account));
  return std::pair{counts.items, counts.unsynced};
}

HistoryResult<void> ServiceHistoryPort::keep_local_copy(const AccountKey& account) {
  return history::keep_account_transcripts(*service_, account);
}

HistoryResult<void> ServiceHistoryPort::remove_local_copy(const AccountKey& account) {
  return history::drop_account_transcripts(*service_, account);
}

HistoryResult<void> ServiceHistoryPort::transcripts_deleted(const AccountKey& account, bool everywhere) {
  return history::history_turn_off(*service_, account, everywhere);
}

HistoryResult<void> ServiceHistoryPort::remove_copies_before(std::uint64_t cutoff_ms) {
  return history::remove_transcript_copies_before(*service_, cutoff_ms);
}

std::shared_ptr<api::history::HistoryService> make_history_service(const std::filesystem::path& data_root) {
  return std::make_shared<api::history::HistoryService>(data_root / "State" / "account-history",
                                                        data_root / "Accounts");
}

}  // namespace quorin::desktop
