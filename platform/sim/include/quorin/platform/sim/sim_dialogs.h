#pragma once
// Simulated dialogs: messages, secret prompts and file dialogs are kept for the test to read; the
// prompts and file dialogs take the answers the test queued (canceled when none is queued).
#include <deque>
#include <functional>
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
  SecretAnswer open_file(const FileOpenRequest& request) override;

  Messages shown() const;
  void queue_secret_answer(SecretAnswer answer);
  std::vector<SecretPrompt> prompts() const;
  // `while_open` runs inside the dialog, before it answers (what the user does meanwhile).
  void queue_file_answer(SecretAnswer answer, std::function<void()> while_open = {});
  std::vector<FileOpenRequest> file_requests() const;

 private:
  mutable std::mutex m_;
  Messages shown_;
  std::deque<SecretAnswer> answers_;
  std::vector<SecretPrompt> prompts_;
  std::deque<std::pair<SecretAnswer, std::function<void()>>> file_answers_;
  std::vector<FileOpenRequest> file_requests_;
};

}  // namespace quorin::platform::sim
