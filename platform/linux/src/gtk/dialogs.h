#pragma once
// GTK dialogs.
#include <gtk/gtk.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>

#include "quorin/platform/dialogs.h"

namespace quorin::platform::linux_desktop {

class LinuxDialogs final : public Dialogs {
 public:
  // `parent`: the window each dialog is made for, asked on the window's thread as it opens (on a
  // tiling desktop a dialog without one opens as a pane of its own).
  explicit LinuxDialogs(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}
  void message(std::string title, std::string text) override;
  std::expected<std::optional<std::string>, std::string> prompt_secret(const SecretPrompt& prompt) override;
  std::expected<std::optional<std::string>, std::string> open_file(const FileOpenRequest& request) override;
  // The loop is ending: prompts still open answer as failed, so no caller waits for ever.
  void close_all();

 private:
  using Answer = std::expected<std::optional<std::string>, std::string>;
  // Shows a dialog on the window's thread and waits for its answer off that thread.
  Answer wait_for_dialog(
      const std::function<void(GtkWindow*, std::shared_ptr<std::promise<std::optional<std::string>>>)>& show);

  std::function<GtkWindow*()> parent_;
  std::atomic<bool> closed_{false};
};

}  // namespace quorin::platform::linux_desktop
