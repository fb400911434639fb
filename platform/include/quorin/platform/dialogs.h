#pragma once
// Dialogs of the program: messages, the protected prompt for a secret, and choosing a file.
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace quorin::platform {

struct SecretPrompt {
  std::string title;
  std::string message;
  std::string user_name;  // shown beside the hidden entry, never edited
};

// A file dialog for one file, offering one named filter of extensions: an existing file to open,
// or, with `save`, a file to write, starting with `suggested_name`.
struct FileOpenRequest {
  std::string title;
  std::string filter_name;
  std::vector<std::string> extensions;  // without the dot
  bool save{false};
  std::string suggested_name;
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
  // A modal file-open dialog; blocks like `prompt_secret`. The chosen entry as the system names
  // it (an absolute path for a local file, else its URI), none when canceled, or a failure when
  // no dialog could be shown.
  virtual std::expected<std::optional<std::string>, std::string> open_file(const FileOpenRequest& request) = 0;
  // The same with a save dialog, which asks before an existing file is replaced.
  std::expected<std::optional<std::string>, std::string> save_file(FileOpenRequest request) {
    request.save = true;
    return open_file(request);
  }
};

}  // namespace quorin::platform
