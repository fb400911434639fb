#pragma once
// GTK dialogs.
#include <atomic>

#include "quorin/platform/dialogs.h"

namespace quorin::platform::linux_desktop {

class LinuxDialogs final : public Dialogs {
 public:
  void message(std::string title, std::string text) override;
  std::expected<std::optional<std::string>, std::string> prompt_secret(const SecretPrompt& prompt) override;
  // The loop is ending: prompts still open answer as failed, so no caller waits for ever.
  void close_all();

 private:
  std::atomic<bool> closed_{false};
};

}  // namespace quorin::platform::linux_desktop
