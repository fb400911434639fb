#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/core/history_port.h"

namespace quorin::desktop::testing {

// The transcript history of each account in memory: joined or not, its copies (id to text), the
// changes waiting to go up and the copies kept after sign-out. A pass sends what waits; a failing
// store answers "storage_failed" everywhere.
class FakeHistory final : public HistoryPort {
 public:
  struct Account {
    bool joined{false};
    std::map<Uuid, std::string> rows;
    std::uint64_t pending{0};
    std::uint64_t slot{0};
    std::optional<Uuid> preview;
    std::uint64_t set_aside{0};
  };
  std::map<std::string, Account> accounts;  // by "project/uid"
  std::map<Uuid, std::string> kept;
  bool failing{false};
  std::optional<RemoteError> pass_error;  // a pass fails with it when set
  std::uint64_t collections{0};
  std::uint64_t passes{0};
  std::vector<std::uint64_t> cleared_before;

  Account& of(const AccountKey& account);

  std::uint64_t account_slot(const AccountKey& account) override;
  HistoryResult<void> unjoin(const AccountKey& account) override;
  HistoryResult<HistoryStatus> status(const AccountKey& account) override;
  std::optional<std::pair<bool, std::uint64_t>> pending(const AccountKey& account) override;
  std::expected<void, CollectFailure> collect_candidates() override;
  HistoryResult<void> run_pass(const AccountKey& account, const HistoryCloud& cloud) override;
  HistoryResult<HistoryPreview> preview(const AccountKey& account, const HistoryCloud& cloud,
                                        HistoryMode mode) override;
  HistoryResult<void> confirm(const AccountKey& account, const HistoryCloud& cloud, const Uuid& id,
                              const std::string& trust) override;
  HistoryResult<void> turn_off(const AccountKey& account, const HistoryCloud& cloud) override;
  HistoryResult<TranscriptPage> page(const AccountKey* account, const std::optional<Uuid>& after) override;
  HistoryResult<TranscriptPage> restore_page(const AccountKey& account, const HistoryCloud& cloud,
                                             const std::optional<Uuid>& after) override;
  HistoryResult<Uuid> edit(const AccountKey& account, const Uuid& parent, const std::string& text) override;
  HistoryResult<void> remove(const AccountKey& account, const Uuid& id) override;
  HistoryResult<void> dismiss_set_aside(const AccountKey& account) override;
  void account_changed(const AccountKey& account) override;
  HistoryResult<std::pair<std::uint64_t, std::uint64_t>> local_copy_counts(const AccountKey& account) override;
  HistoryResult<void> keep_local_copy(const AccountKey& account) override;
  HistoryResult<void> remove_local_copy(const AccountKey& account) override;
  HistoryResult<void> transcripts_deleted(const AccountKey& account, bool everywhere) override;
  HistoryResult<void> remove_copies_before(std::uint64_t cutoff_ms) override;

 private:
  std::mutex m_;
  HistoryResult<void> store_ok() const;
  // The account leaves its history: its slot moves on even when the store fails; where the store
  // works it is no longer joined and `clear` drops what the leaving takes with it.
  HistoryResult<void> leave(const AccountKey& account, const std::function<void(Account&)>& clear);
};

}  // namespace quorin::desktop::testing
