#pragma once
// The main page's dictation session as the shell follows it.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "lib/json.h"

namespace quorin::desktop {

struct SessionState {
  std::mutex mutex;
  std::optional<json::Value> last_message;    // the page's last session message
  std::optional<std::string> pending_start;  // a start sent that the page has not yet taken up
  std::atomic<std::uint64_t> waiting_count{0};

  // A new page knows nothing of the old one's session.
  void forget() {
    {
      std::lock_guard lock(mutex);
      last_message.reset();
      pending_start.reset();
    }
    waiting_count.store(0);
  }
};

}  // namespace quorin::desktop
