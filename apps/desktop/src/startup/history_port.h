#pragma once
// The history port over the program's one transcript history service.
#include <filesystem>
#include <memory>

#include "history/service.h"
#include "shell/core/history_port.h"

namespace quorin::desktop {

class ServiceHistoryPort final : public HistoryPort {
 public:
  explicit ServiceHistoryPort(std::shared_ptr<api::history::HistoryService> service) : service_(std::move(service)) {}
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
  std::shared_ptr<api::history::HistoryService> service_;
};

// The history service of a data root: its history root and its accounts root beneath it.
std::shared_ptr<api::history::HistoryService> make_history_service(const std::filesystem::path& data_root);

}  // namespace quorin::desktop
