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
  std::uint64_t account_slot(const HistoryAccount& account) override;
  std::expected<void, std::string> unjoin(const HistoryAccount& account) override;
  std::expected<std::string, std::string> status(const HistoryAccount& account) override;

 private:
  std::shared_ptr<api::history::HistoryService> service_;
};

// The history service of a data root: its history root and its accounts root beneath it.
std::shared_ptr<api::history::HistoryService> make_history_service(const std::filesystem::path& data_root);

}  // namespace quorin::desktop
