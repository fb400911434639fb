#pragma once
// A simulated clipboard with formats and a change counter; other programs copying and reading
// are played by the test (or by the simulated paste).
#include <atomic>
#include <mutex>

#include "quorin/platform/clipboard.h"

namespace quorin::platform::sim {

inline constexpr const char* kTextFormat = "text/plain;charset=utf-8";

class SimClipboard final : public Clipboard {
 public:
  std::uint64_t sequence() const override;
  bool owned() const override;
  std::optional<std::string> read_text() override;
  std::expected<ClipboardSnapshot, std::string> snapshot() override;
  std::expected<void, std::string> restore(const ClipboardSnapshot& snapshot) override;
  std::expected<void, std::string> write_text(std::string text, bool private_copy,
                                              std::function<void(ClipboardRead)> on_read = {}) override;

  bool tells_readers() const override { return tells_readers_.load(); }

  // Test side.
  // As a clipboard that cannot tell who takes the text.
  void set_tells_readers(bool tells) { tells_readers_ = tells; }
  ClipboardSnapshot content() const;
  // Another program puts this on the clipboard.
  void copy_from_other_program(ClipboardSnapshot content);
  // Another program takes the text; the program's reader callback hears of it. None: no text.
  std::optional<std::string> paste_into(std::uint32_t reader_pid);
  // A format that cannot be read makes every snapshot fail.
  void set_unreadable(bool unreadable);

 private:
  void replace(ClipboardSnapshot content, std::function<void(ClipboardRead)> on_read, bool ours);
  mutable std::mutex m_;
  ClipboardSnapshot content_;
  std::uint64_t sequence_{1};
  bool unreadable_{false};
  bool owned_{false};
  std::function<void(ClipboardRead)> on_read_;
  std::atomic<bool> tells_readers_{true};
};

}  // namespace quorin::platform::sim
