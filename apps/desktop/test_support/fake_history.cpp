#include "fake_history.h"

namespace quorin::desktop::testing {

FakeHistory::Account& FakeHistory::of(const AccountKey& account) {
  return accounts[account.project_id + "/" + account.uid];
}

HistoryResult<void> FakeHistory::store_ok() const {
  if (failing) return std::unexpected(RemoteError::storage_failed);
  return {};
}

std::uint64_t FakeHistory::account_slot(const AccountKey& account) {
  std::lock_guard l(m_);
  return of(account).slot;
}

HistoryResult<void> FakeHistory::leave(const AccountKey& account, const std::function<void(Account&)>& clear) {
  std::lock_guard l(m_);
  auto& a = of(account);
  ++a.slot;
  TRY(store_ok());
  a.joined = false;
  clear(a);
  return {};
}

HistoryResult<void> FakeHistory::unjoin(const AccountKey& account) {
  return leave(account, [](Account& a) { a.preview.reset(); });
}

HistoryResult<HistoryStatus> FakeHistory::status(const AccountKey& account) {
  std::lock_guard l(m_);
  TRY(store_ok());
  auto& a = of(account);
  HistoryStatus status;
  status.joined = a.joined;
  status.pending = a.pending;
  status.copies = a.rows.size();
  status.set_aside = a.set_aside;
  return status;
}

HistoryResult<void> FakeHistory::dismiss_set_aside(const AccountKey& account) {
  std::lock_guard l(m_);
  TRY(store_ok());
  of(account).set_aside = 0;
  return {};
}

std::optional<std::pair<bool, std::uint64_t>> FakeHistory::pending(const AccountKey& account) {
  std::lock_guard l(m_);
  if (failing) return std::nullopt;
  auto& a = of(account);
  return std::pair{a.joined, a.pending};
}

std::expected<void, CollectFailure> FakeHistory::collect_candidates() {
  std::lock_guard l(m_);
  ++collections;
  if (failing) return std::unexpected(RemoteError::storage_failed);
  return {};
}

HistoryResult<void> FakeHistory::run_pass(const AccountKey& account, const HistoryCloud&) {
  std::lock_guard l(m_);
  ++passes;
  TRY(store_ok());
  if (pass_error) return std::unexpected(*pass_error);
  of(account).pending = 0;
  return {};
}

HistoryResult<HistoryPreview> FakeHistory::preview(const AccountKey& account, const HistoryCloud&, HistoryMode mode) {
  std::lock_guard l(m_);
  TRY(store_ok());
  auto& a = of(account);
  a.preview = Uuid::generate_v4();
  HistoryPreview preview;
  preview.id = *a.preview;
  preview.mode = mode;
  preview.trust = api::account_sync::kTrustLabel;
  return preview;
}

HistoryResult<void> FakeHistory::confirm(const AccountKey& account, const HistoryCloud&, const Uuid& id,
                                         const std::string& trust) {
  std::lock_guard l(m_);
  TRY(store_ok());
  auto& a = of(account);
  if (a.preview != id || trust != "firebase-service-readable-v1")
    return std::unexpected(RemoteError::permission_denied);
  a.preview.reset();
  a.joined = true;
  return {};
}

HistoryResult<void> FakeHistory::turn_off(const AccountKey& account, const HistoryCloud&) {
  std::lock_guard l(m_);
  auto& a = of(account);
  ++a.slot;
  TRY(store_ok());
  a.joined = false;
  a.pending = 0;
  return {};
}

namespace {
TranscriptPage page_of(const std::map<Uuid, std::string>& rows, const std::optional<Uuid>& after) {
  TranscriptPage page;
  auto it = after ? rows.upper_bound(*after) : rows.begin();
  for (; it != rows.end() && page.records.size() < 20; ++it) {
    page.records.push_back({{"id", it->first.str()}, {"text", it->second}});
    if (page.records.size() == 20) page.next = it->first;
  }
  return page;
}
}  // namespace

HistoryResult<TranscriptPage> FakeHistory::page(const AccountKey* account, const std::optional<Uuid>& after) {
  std::lock_guard l(m_);
  TRY(store_ok());
  return page_of(account ? of(*account).rows : kept, after);
}

HistoryResult<TranscriptPage> FakeHistory::restore_page(const AccountKey& account, const HistoryCloud&,
                                                        const std::optional<Uuid>& after) {
  std::lock_guard l(m_);
  TRY(store_ok());
  return page_of(of(account).rows, after);
}

HistoryResult<Uuid> FakeHistory::edit(const AccountKey& account, const Uuid& parent, const std::string& text) {
  std::lock_guard l(m_);
  TRY(store_ok());
  auto& a = of(account);
  if (!a.joined) return std::unexpected(RemoteError::permission_denied);
  if (!a.rows.contains(parent)) return std::unexpected(RemoteError::invalid_response);
  auto id = Uuid::generate_v4();
  a.rows[id] = text;
  ++a.pending;
  return id;
}

HistoryResult<void> FakeHistory::remove(const AccountKey& account, const Uuid& id) {
  std::lock_guard l(m_);
  TRY(store_ok());
  auto& a = of(account);
  if (!a.joined) return std::unexpected(RemoteError::permission_denied);
  if (!a.rows.erase(id)) return std::unexpected(RemoteError::invalid_response);
  ++a.pending;
  return {};
}

void FakeHistory::account_changed(const AccountKey& account) {
  std::lock_guard l(m_);
  ++of(account).slot;
}

HistoryResult<std::pair<std::uint64_t, std::uint64_t>> FakeHistory::local_copy_counts(const AccountKey& account) {
  std::lock_guard l(m_);
  TRY(store_ok());
  auto& a = of(account);
  return std::pair<std::uint64_t, std::uint64_t>{a.rows.size(), a.pending};
}

HistoryResult<void> FakeHistory::keep_local_copy(const AccountKey& account) {
  std::lock_guard l(m_);
  TRY(store_ok());
  for (const auto& [id, text] : of(account).rows) kept[id] = text;
  return {};
}

HistoryResult<void> FakeHistory::remove_local_copy(const AccountKey& account) {
  return leave(account, [](Account& a) { a.rows.clear(); });
}

HistoryResult<void> FakeHistory::transcripts_deleted(const AccountKey& account, bool everywhere) {
  return leave(account, [everywhere](Account& a) {
    a.pending = 0;
    if (everywhere) a.rows.clear();
  });
}

HistoryResult<void> FakeHistory::remove_copies_before(std::uint64_t cutoff_ms) {
  std::lock_guard l(m_);
  cleared_before.push_back(cutoff_ms);
  return store_ok();
}

}  // namespace quorin::desktop::testing
