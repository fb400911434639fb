#include "startup/history_port.h"

#include "history/enrollment.h"
#include "history/pass.h"
#include "jobs/runtime.h"
#include "service/history_candidates.h"

namespace quorin::desktop {
namespace {

namespace history = api::history;

std::string code(api::history::RemoteError e) { return std::string(api::account_sync::remote_error_name(e)); }

template <class T>
HistoryResult<T> answer(api::history::StoreResult<T> r) {
  if (!r) return std::unexpected(code(r.error()));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*r);
}

history::CloudAccess access(const HistoryCloud& cloud) { return {cloud.remote, cloud.is_current}; }

}  // namespace

std::uint64_t ServiceHistoryPort::account_slot(const AccountKey& account) { return service_->account_slot(account); }

HistoryResult<void> ServiceHistoryPort::unjoin(const AccountKey& account) {
  return answer(history::unjoin_history_state(*service_, account));
}

HistoryResult<std::string> ServiceHistoryPort::status(const AccountKey& account) {
  auto status = TRY(answer(history::history_status(*service_, account)));
  return history::history_status_json(status);
}

std::optional<std::pair<bool, std::uint64_t>> ServiceHistoryPort::pending(const AccountKey& account) {
  auto status = history::history_status(*service_, account);
  if (!status) return std::nullopt;
  return std::pair{status->joined, status->pending};
}

HistoryResult<void> ServiceHistoryPort::collect_candidates() {
  auto runtime = api::shared_runtime();
  if (!runtime || !(*runtime)->jobs()) return std::unexpected(std::string("unavailable"));
  return api::collect_history_candidates(*service_, **runtime);
}

HistoryResult<void> ServiceHistoryPort::run_pass(const AccountKey& account, const HistoryCloud& cloud) {
  return answer(history::run_history_sync(*service_, account, cloud.remote, cloud.is_current));
}

HistoryResult<std::string> ServiceHistoryPort::preview(const AccountKey& account, const HistoryCloud& cloud,
                                                       const std::string& mode) {
  auto read = history::history_mode_from_name(mode);
  if (!read) return std::unexpected(std::string("invalid_response"));
  auto preview = TRY(answer(history::preview_history(*service_, account, access(cloud), *read)));
  return history::history_preview_json(preview).dump();
}

HistoryResult<void> ServiceHistoryPort::confirm(const AccountKey& account, const HistoryCloud& cloud, const Uuid& id,
                                                const std::string& trust) {
  return answer(history::confirm_history(*service_, account, access(cloud), id, trust));
}

HistoryResult<void> ServiceHistoryPort::turn_off(const AccountKey& account, const HistoryCloud& cloud) {
  return answer(history::turn_off_history(*service_, account, access(cloud)));
}

HistoryResult<std::string> ServiceHistoryPort::page(const AccountKey* account, const std::optional<Uuid>& after) {
  auto page = TRY(answer(history::read_transcript_page(*service_, account, after)));
  return history::transcript_page_json(page);
}

HistoryResult<std::string> ServiceHistoryPort::restore_page(const AccountKey& account, const HistoryCloud& cloud,
                                                            const std::optional<Uuid>& after) {
  auto page = TRY(answer(history::restore_transcript_page(*service_, account, access(cloud), after)));
  return history::transcript_page_json(page);
}

HistoryResult<Uuid> ServiceHistoryPort::edit(const AccountKey& account, const Uuid& parent, const std::string& text) {
  return answer(history::record_transcript_edit(*service_, account, parent, text));
}

HistoryResult<void> ServiceHistoryPort::remove(const AccountKey& account, const Uuid& id) {
  return answer(history::record_transcript_delete(*service_, account, id));
}

void ServiceHistoryPort::account_changed(const AccountKey& account) { service_->mark_changed(account); }

HistoryResult<std::pair<std::uint64_t, std::uint64_t>> ServiceHistoryPort::local_copy_counts(
    const AccountKey& account) {
  auto counts = TRY(answer(history::count_account_transcripts(*service_, account)));
  return std::pair{counts.items, counts.unsynced};
}

HistoryResult<void> ServiceHistoryPort::keep_local_copy(const AccountKey& account) {
  return answer(history::keep_account_transcripts(*service_, account));
}

HistoryResult<void> ServiceHistoryPort::remove_local_copy(const AccountKey& account) {
  return answer(history::drop_account_transcripts(*service_, account));
}

HistoryResult<void> ServiceHistoryPort::transcripts_deleted(const AccountKey& account, bool everywhere) {
  return answer(history::history_turn_off(*service_, account, everywhere));
}

HistoryResult<void> ServiceHistoryPort::remove_copies_before(std::uint64_t cutoff_ms) {
  return answer(history::remove_transcript_copies_before(*service_, cutoff_ms));
}

std::shared_ptr<api::history::HistoryService> make_history_service(const std::filesystem::path& data_root) {
  return std::make_shared<api::history::HistoryService>(data_root / "State" / "account-history",
                                                        data_root / "Accounts");
}

}  // namespace quorin::desktop
