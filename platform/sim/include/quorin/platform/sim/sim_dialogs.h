#pragma once
// Simulated dialogs: messages and secret prompts are kept for the test to read; the prompts take
// the answers the test queued (canceled when none is queued).
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "quorin/platform/dialogs.h"

namespace quorin::platform::sim {

using Messages = std::vector<std::pair<std::string, std::string>>;  // title, text
using SecretAnswer = std::expected<std::optional<std::string>, std::string>;

class SimDialogs final : public Dialogs {
 public:
  void message(std::string title, std::string text) override;
  SecretAnswer prompt_secret(const SecretPrompt& prompt) override;

  Messages shown() const;
  void queue_secret_answer(SecretAnswer answer);
  std::vector<SecretPrompt> prompts() const;

 private:
  mutable std::mutex m_;
  Messages shown_;
  std::deque<SecretAnswer> answers_;
  std::vector<SecretPrompt> prompts_;
};

}  // namespace quorin::platform::sim
