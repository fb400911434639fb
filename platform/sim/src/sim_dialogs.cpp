#include "quorin/platform/sim/sim_dialogs.h"

namespace quorin::platform::sim {

void SimDialogs::message(std::string title, std::string text) {
  std::lock_guard lock(m_);
  shown_.emplace_back(std::move(title), std::move(text));
}

SecretAnswer SimDialogs::prompt_secret(const SecretPrompt& prompt) {
  std::lock_guard lock(m_);
  prompts_.push_back(prompt);
  if (answers_.empty()) return std::optional<std::string>{};
  auto answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

SecretAnswer SimDialogs::open_file(const FileOpenRequest& request) {
  std::pair<SecretAnswer, std::function<void()>> next{std::optional<std::string>{}, {}};
  {
    std::lock_guard lock(m_);
    file_requests_.push_back(request);
    if (!file_answers_.empty()) {
      next = std::move(file_answers_.front());
      file_answers_.pop_front();
    }
  }
  if (next.second) next.second();
  return next.first;
}

void SimDialogs::queue_file_answer(SecretAnswer answer, std::function<void()> while_open) {
  std::lock_guard lock(m_);
  file_answers_.emplace_back(std::move(answer), std::move(while_open));
}

std::vector<FileOpenRequest> SimDialogs::file_requests() const {
  std::lock_guard lock(m_);
  return file_requests_;
}

Messages SimDialogs::shown() const {
  std::lock_guard lock(m_);
  return shown_;
}

void SimDialogs::queue_secret_answer(SecretAnswer answer) {
  std::lock_guard lock(m_);
  answers_.push_back(std::move(answer));
}

std::vector<SecretPrompt> SimDialogs::prompts() const {
  std::lock_guard lock(m_);
  return prompts_;
}

}  // namespace quorin::platform::sim
