#pragma once
// The transcript history service as the shell's areas reach it. Start-up defines it over the one
// history service it makes (startup/history_port.cpp); tests use a fake.
#include <cstdint>
#include <expected>
#include <string>

namespace quorin::desktop {

// A signed-in account: its cloud project and user id.
struct HistoryAccount {
  std::string project_id;
  std::string uid;
};

class HistoryPort {
 public:
  virtual ~HistoryPort() = default;
  // How many local changes the account's history has had in this run (0 before the first).
  virtual std::uint64_t account_slot(const HistoryAccount& account) = 0;
  // Leaves the account's transcript history on sign-out. The error is the failure's code
  // ("storage_failed"); the change is counted either way.
  virtual std::expected<void, std::string> unjoin(const HistoryAccount& account) = 0;
  // The transcript status reply as JSON text, or the failure's code.
  virtual std::expected<std::string, std::string> status(const HistoryAccount& account) = 0;
};

}  // namespace quorin::desktop
