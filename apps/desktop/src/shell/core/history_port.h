#pragma once
// The transcript history service as the shell's areas reach it. Start-up defines it over the one
// history service it makes (startup/history_port.cpp); tests use the fake in test_support.
// Replies are the history's records and failures its codes; the commands write them for the page.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "account_sync/history_records.h"
#include "account_sync/remote.h"
#include "lib/uuid.h"
#include "shell/core/account_key.h"

namespace quorin::desktop {

// The signed-in account's document-store client and the check that its sign-in still lasts.
struct HistoryCloud {
  api::account_sync::SyncRemote& remote;
  std::function<bool()> is_current;
};

using api::account_sync::CollectFailure;
using api::account_sync::HistoryMode;
using api::account_sync::HistoryPreview;
using api::account_sync::HistoryStatus;
using api::account_sync::RemoteError;
using api::account_sync::TranscriptPage;

template <class T>
using HistoryResult = std::expected<T, RemoteError>;

class HistoryPort {
 public:
  virtual ~HistoryPort() = default;
  // How many local changes the account's history has had in this run (0 before the first).
  virtual std::uint64_t account_slot(const AccountKey& account) = 0;
  // Leaves the account's transcript history on sign-out; the change is counted either way.
  virtual HistoryResult<void> unjoin(const AccountKey& account) = 0;
  virtual HistoryResult<HistoryStatus> status(const AccountKey& account) = 0;
  // Whether the account's device is joined and how many changes wait; none when unreadable.
  virtual std::optional<std::pair<bool, std::uint64_t>> pending(const AccountKey& account) = 0;

  // Finished jobs into the device catalog.
  virtual std::expected<void, CollectFailure> collect_candidates() = 0;
  // One sync pass of the account.
  virtual HistoryResult<void> run_pass(const AccountKey& account, const HistoryCloud& cloud) = 0;

  // The commands.
  virtual HistoryResult<HistoryPreview> preview(const AccountKey& account, const HistoryCloud& cloud,
                                                HistoryMode mode) = 0;
  virtual HistoryResult<void> confirm(const AccountKey& account, const HistoryCloud& cloud, const Uuid& id,
                                      const std::string& trust) = 0;
  virtual HistoryResult<void> turn_off(const AccountKey& account, const HistoryCloud& cloud) = 0;
  // A page of the account's copies, or without an account of the kept ones.
  virtual HistoryResult<TranscriptPage> page(const AccountKey* account, const std::optional<Uuid>& after) = 0;
  virtual HistoryResult<TranscriptPage> restore_page(const AccountKey& account, const HistoryCloud& cloud,
                                                     const std::optional<Uuid>& after) = 0;
  virtual HistoryResult<Uuid> edit(const AccountKey& account, const Uuid& parent, const std::string& text) = 0;
  virtual HistoryResult<void> remove(const AccountKey& account, const Uuid& id) = 0;
  // The user has read of the items kept aside as unreadable: no longer counted in the status.
  virtual HistoryResult<void> dismiss_set_aside(const AccountKey& account) = 0;

  // What a sign-out does with the account's copies.
  virtual void account_changed(const AccountKey& account) = 0;
  virtual HistoryResult<std::pair<std::uint64_t, std::uint64_t>> local_copy_counts(const AccountKey& account) = 0;
  virtual HistoryResult<void> keep_local_copy(const AccountKey& account) = 0;
  virtual HistoryResult<void> remove_local_copy(const AccountKey& account) = 0;
  // The cloud's transcripts were deleted: sync off, the copies too when everywhere.
  virtual HistoryResult<void> transcripts_deleted(const AccountKey& account, bool everywhere) = 0;

  // Storage clearing: every copy recorded before the cutoff.
  virtual HistoryResult<void> remove_copies_before(std::uint64_t cutoff_ms) = 0;
};

}  // namespace quorin::desktop
