#pragma once
// Dialogs of the program: messages, and the protected prompt for a secret.
#include <expected>
#include <optional>
#include <string>

namespace quorin::platform {

struct SecretPrompt {
  std::string title;
  std::string message;
  std::string user_name;  // shown beside the hidden entry, never edited
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // A message dialog that does not block the caller.
  virtual void message(std::string title, std::string text) = 0;
  // A modal dialog with a hidden entry. Blocks the calling thread (never the UI thread) until the
  // user closes it: the text entered, none when the dialog is canceled or confirmed empty, or a
  // failure when no dialog could be shown. The caller wipes the text once it has used it.
  virtual std::expected<std::optional<std::string>, std::string> prompt_secret(const SecretPrompt& prompt) = 0;
};

}  // namespace quorin::platform
