#pragma once
// A history port for shell tests: counts each account's changes and answers a status, or fails
// every store operation while `failing` is set.
#include <map>
#include <string>

#include "shell/core/history_port.h"

namespace quorin::desktop::testing {

class FakeHistoryPort final : public HistoryPort {
 public:
  std::uint64_t account_slot(const HistoryAccount& account) override { return slots[key(account)]; }
  std::expected<void, std::string> unjoin(const HistoryAccount& account) override {
    ++slots[key(account)];
    if (failing) return std::unexpected("storage_failed");
    joined[key(account)] = false;
    return {};
  }
  std::expected<std::string, std::string> status(const HistoryAccount& account) override {
    if (failing) return std::unexpected("storage_failed");
    return std::string(R"({"joined":)") + (joined[key(account)] ? "true" : "false") +
           R"(,"pending":0,"copies":0,"last_success_ms":null,"error":null,"not_synced":0})";
  }

  bool failing{false};
  std::map<std::string, std::uint64_t> slots;
  std::map<std::string, bool> joined;

 private:
  static std::string key(const HistoryAccount& a) { return a.project_id + '\n' + a.uid; }
};

}  // namespace quorin::desktop::testing
