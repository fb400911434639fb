#pragma once
// The paste core: puts a finished text on the clipboard and, when a target was recorded, gives
// the focus back to it and sends Ctrl+V, behind every check that makes an automatic paste safe.
// Whatever goes wrong ends in a copy with a sentence that says where the text is. The user's
// previous clipboard is taken aside first and put back once the target has taken the text.
//
// Blocking: it sleeps between polls. Never call it on the event-loop thread.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "quorin/platform/clipboard.h"
#include "quorin/platform/desktop.h"
#include "quorin/platform/synthetic_input.h"
#include "shell/delivery/observation.h"

namespace quorin::desktop {

enum class PasteStage {
  clipboard_preservation_unavailable,
  clipboard_written,
  keys_released,
  foreground_ready,
  clipboard_read_tracking,
  clipboard_target_observable,
  clipboard_target_unobservable,
  paste_sent,
  paste_blocked,
  clipboard_read_target,
  clipboard_read_anonymous,
  clipboard_read_unrelated_or_early,
  clipboard_restored,
  clipboard_newer_copy_kept,
  clipboard_restore_unavailable,
  clipboard_restore_failed,
};

std::string_view stage_name(PasteStage stage);

// Called on the paste thread; each must answer quickly.
struct PasteCallbacks {
  std::function<bool()> delivery_still_current;
  std::function<bool()> newer_session_started;
  std::function<bool()> other_session_active;
  std::function<void()> show_release_keys_hint;
  std::function<bool()> context_still_valid;
  std::function<void(PasteStage)> mark_delivery_stage;
};

struct PasteOutcome {
  bool copied{true};
  bool pasted{false};
  std::string message;
};

// The waits of a paste; tests shorten them.
struct PasteTiming {
  std::chrono::milliseconds key_poll{15};
  std::chrono::milliseconds hint_after{150};
  std::chrono::milliseconds key_give_up{6000};
  std::chrono::milliseconds key_give_up_busy{900000};  // while another dictation is being recorded
  int focus_polls{50};
  std::chrono::milliseconds focus_poll{10};
  std::chrono::milliseconds focus_settle{50};
  std::chrono::milliseconds confirm_deadline{2000};
  std::chrono::milliseconds confirm_poll{10};
  std::chrono::milliseconds read_grace{100};
};

// One paste at a time; the clipboard lock keeps the shell's own clipboard writes apart. The
// delivery lock is always taken first.
struct PasteLocks {
  std::mutex delivery;
  std::mutex clipboard;
};

struct PasteDesktop {
  platform::Clipboard& clipboard;
  PasteLocks& locks;
  platform::SyntheticInput* input;  // none: the text is only copied
  std::uint32_t own_pid;
  PasteObserver* observer{nullptr};  // confirms a paste where the clipboard cannot tell its readers
  // Where the desktop asks before keys are sent: how that stands, for the word on a paste not sent.
  std::function<platform::PasteConsent()> consent{};
};

// The result is a failure sentence when nothing useful was put on the clipboard.
std::expected<PasteOutcome, std::string> paste_transcript(const PasteDesktop& desktop,
                                                          std::optional<platform::TargetWindow> target,
                                                          const std::string& text, bool preserve, bool private_copy,
                                                          const PasteCallbacks& callbacks,
                                                          const PasteTiming& timing = {});

// The tray's copy action: the text as an ordinary clipboard copy.
std::expected<void, std::string> copy_text_to_clipboard(PasteLocks& locks, platform::Clipboard& clipboard,
                                                        const std::string& text);

}  // namespace quorin::desktop
