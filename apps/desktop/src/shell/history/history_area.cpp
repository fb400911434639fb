#include "shell/history/history_area.h"

namespace quorin::desktop {

namespace {

// The history's side of the account's life; it never calls back into the account service.
class HistoryListener final : public AccountListener {
 public:
  explicit HistoryListener(HistoryPort& port) : port_(port) {}
  void account_changed(const AccountKey& account) override { port_.account_changed(account); }
  std::optional<std::pair<std::uint64_t, std::uint64_t>> local_copy_counts(const AccountKey& account) override {
    auto counts = port_.local_copy_counts(account);
    return counts ? std::optional(*counts) : std::nullopt;
  }
  bool keep_local_copy(const AccountKey& account) override { return !port_.keep_local_copy(account); }
  bool remove_local_copy(const AccountKey& account) override { return !port_.remove_local_copy(account); }
  bool cloud_category_deleted(const AccountKey& account, const CategoryDeletion& deletion) override {
    if (deletion.category != "transcripts") return false;
    return !port_.transcripts_deleted(account, deletion.everywhere);
  }

 private:
  HistoryPort& port_;
};

}  // namespace

std::optional<HistoryStepResult> run_history_step(HistoryPort& history, const AccountKey& account,
                                                  const HistoryCloud& cloud) {
  auto joined = history.pending(account);
  if (!joined || !joined->first) return std::nullopt;
  HistoryStepResult step;
  step.failed = !history.collect_candidates() || !history.run_pass(account, cloud);
  auto after = history.pending(account);
  step.more_work = after && after->first && after->second > 0;
  return step;
}

void register_history_listener(HistoryContext& c) {
  if (!c.account || !c.history) return;
  c.account->register_listener(std::make_shared<HistoryListener>(*c.history));
}

}  // namespace quorin::desktop
