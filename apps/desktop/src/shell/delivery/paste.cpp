#include "shell/delivery/paste.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "shell/delivery/delivery_texts.h"

namespace quorin::desktop {

namespace {

using Clock = std::chrono::steady_clock;
namespace texts = delivery_text;

// Who read the offered text, from the moment the offer is made: only the first read counts.
struct ReadTracking {
  std::atomic<bool> offered{false};
  std::atomic<bool> paste_started{false};
  std::atomic<bool> rendered{false};
  std::atomic<bool> read_after_paste_started{false};
  std::atomic<std::uint32_t> reader_pid{0};

  void note(platform::ClipboardRead read) {
    if (!offered.load()) return;
    bool expected = false;
    if (!rendered.compare_exchange_strong(expected, true)) return;
    reader_pid = read.reader_pid;
    read_after_paste_started = paste_started.load();
  }
};

enum class Restore { restored, newer_copy_kept, restore_unavailable, restore_failed };

constexpr PasteStage restore_stage(Restore r) {
  constexpr std::array<PasteStage, 4> stages{PasteStage::clipboard_restored, PasteStage::clipboard_newer_copy_kept,
                                             PasteStage::clipboard_restore_unavailable,
                                             PasteStage::clipboard_restore_failed};
  return stages[static_cast<std::size_t>(r)];
}

class Paste {
 public:
  Paste(const PasteDesktop& d, const platform::TargetWindow& target, const PasteCallbacks& cb, const PasteTiming& t,
        std::uint64_t sequence)
      : d_(d), target_(target), cb_(cb), t_(t), sequence_(sequence) {}

  bool current() const { return cb_.delivery_still_current(); }
  bool same_process() const { return d_.input->still_exists(target_); }
  bool keys_released() const { return !d_.input->modifiers_held(); }
  bool foreground() const { return d_.input->focused_window() == target_; }
  bool clipboard_unchanged() const {
    return d_.clipboard.owned() && sequence_ != 0 && d_.clipboard.sequence() == sequence_;
  }
  // The target still has the focus and is not one of this program's windows.
  bool focus_matches() const { return target_.pid != d_.own_pid && foreground(); }
  // Asked once per paste: it may cost a round trip on the accessibility bus.
  bool into_password_field() const { return d_.input->focused_is_password(target_); }

  void wait_for_released_keys() const {
    auto start = Clock::now();
    bool hinted = false;
    while (!keys_released()) {
      if (!current()) return;
      auto limit = cb_.other_session_active() ? t_.key_give_up_busy : t_.key_give_up;
      auto elapsed = Clock::now() - start;
      if (elapsed >= limit) return;
      if (!hinted && elapsed >= t_.hint_after) {
        cb_.show_release_keys_hint();
        hinted = true;
      }
      std::this_thread::sleep_for(t_.key_poll);
    }
  }

  bool restore_focus() const {
    if (foreground()) return true;
    d_.input->activate(target_);
    for (int i = 0; i < t_.focus_polls; ++i) {
      std::this_thread::sleep_for(t_.focus_poll);
      if (foreground()) {
        std::this_thread::sleep_for(t_.focus_settle);
        return foreground();
      }
    }
    return false;
  }

  // The gates before the paste: each gives what stops it, none when it may go on. The first
  // comes once the keys are released.
  std::optional<const char*> first_gate() const {
    if (!current()) return texts::kDiscarded;
    if (!same_process()) return texts::kTargetClosed;
    if (!keys_released()) return texts::kKeysHeld;
    if (!clipboard_unchanged()) return texts::kClipboardChanged;
    if (!cb_.context_still_valid()) return texts::kFocusChanged;
    return std::nullopt;
  }

  // Brings the target back to the front, unless a newer dictation started meanwhile.
  std::optional<const char*> take_foreground() const {
    if (foreground()) return std::nullopt;
    if (cb_.newer_session_started()) return texts::kNewerSession;
    if (!restore_focus()) return texts::kFocusRefused;
    return std::nullopt;
  }

  // The second, once it is chosen how the paste will be confirmed.
  std::optional<const char*> second_gate() const {
    if (!current()) return texts::kDiscarded;
    if (!clipboard_unchanged()) return texts::kClipboardChanged;
    if (!keys_released()) return texts::kKeysHeld;
    if (!same_process() || !focus_matches() || !cb_.context_still_valid() || !foreground() || into_password_field())
      return texts::kFocusChanged;
    return std::nullopt;
  }

  // The third, where the clipboard tells who reads it: reads before it were not the paste's.
  std::optional<const char*> third_gate(ReadTracking& tracking) const {
    tracking.offered = true;
    if (!current() || !focus_matches() || !same_process() || !cb_.context_still_valid() || !keys_released() ||
        !foreground() || !clipboard_unchanged())
      return texts::kThirdGate;
    tracking.paste_started = true;
    return std::nullopt;
  }

  // The last, just before the keystroke.
  std::optional<const char*> last_gate() const {
    if (!same_process() || !current() || !keys_released() || !foreground() || d_.clipboard.sequence() != sequence_)
      return texts::kLastGate;
    return std::nullopt;
  }

  // Waits until the target has taken the text; false when that cannot be confirmed.
  bool confirm(const ReadTracking* tracking, const PasteObserver::Watch* watch) const {
    auto deadline = Clock::now() + t_.confirm_deadline;
    std::optional<Clock::time_point> read_seen;
    for (;;) {
      if (!clipboard_unchanged() || !foreground() || !current()) return false;
      if (watch) {
        if (d_.observer->landed(*watch)) return true;
      } else if (!tracking) {
        return false;  // nothing tells when the target took the text
      } else if (tracking->rendered.load()) {
        auto reader = tracking->reader_pid.load();
        if (!tracking->read_after_paste_started.load() || (reader != 0 && reader != target_.pid)) {
          cb_.mark_delivery_stage(PasteStage::clipboard_read_unrelated_or_early);
          return false;
        }
        if (!read_seen) read_seen = Clock::now();
        if (Clock::now() - *read_seen >= t_.read_grace) {
          cb_.mark_delivery_stage(reader == 0 ? PasteStage::clipboard_read_anonymous
                                              : PasteStage::clipboard_read_target);
          return true;
        }
      }
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(t_.confirm_poll);
    }
  }

  // Puts the previous contents back unless someone copied something after our write.
  Restore restore(const platform::ClipboardSnapshot& snapshot) const {
    std::lock_guard lock(d_.locks.clipboard);
    if (!clipboard_unchanged()) return Restore::newer_copy_kept;
    return d_.clipboard.restore(snapshot) ? Restore::restored : Restore::restore_failed;
  }

  // Puts the previous contents back once the target took the text, and says in the outcome's
  // message what became of them.
  void restore_after_paste(PasteOutcome& outcome, const platform::ClipboardSnapshot& snapshot,
                           const ReadTracking* tracked, const PasteObserver::Watch* watch, bool private_copy) const {
    bool confirmed = confirm(tracked, watch);
    std::optional<Restore> restored;
    if (confirmed) {
      restored = restore(snapshot);
      cb_.mark_delivery_stage(restore_stage(*restored));
      if (*restored == Restore::restore_failed)
        outcome.message = texts::kRestoreFailed;
      else if (*restored == Restore::restored && snapshot.empty())
        outcome.message = texts::kRestoredWasEmpty;
      else if (*restored == Restore::restored && private_copy)
        outcome.message = texts::kRestoredPrivate;
      else if (*restored == Restore::restored)
        outcome.message = texts::kRestoredNoHistory;
    }
    if (!confirmed || *restored == Restore::newer_copy_kept || *restored == Restore::restore_unavailable)
      outcome.message += clipboard_unchanged() ? texts::kUnverified : texts::kNewerCopyKept;
  }

 private:
  const PasteDesktop& d_;
  const platform::TargetWindow& target_;
  const PasteCallbacks& cb_;
  const PasteTiming& t_;
  std::uint64_t sequence_;
};

// A paste keystroke the desktop did not take: where it asks before keys are sent, what it said.
const char* blocked_text(const PasteDesktop& d) {
  switch (d.consent ? d.consent() : platform::PasteConsent::not_needed) {
    case platform::PasteConsent::refused:
      return texts::kKeyboardRefused;
    case platform::PasteConsent::failed:
      return texts::kKeyboardFailed;
    case platform::PasteConsent::asking:
      return texts::kKeyboardAsking;
    case platform::PasteConsent::granted:
    case platform::PasteConsent::not_needed:
      break;
  }
  return texts::kPasteBlocked;
}

}  // namespace

std::string_view stage_name(PasteStage stage) {
  static constexpr std::array<std::string_view, 16> names{
      "clipboard_preservation_unavailable",
      "clipboard_written",
      "keys_released",
      "foreground_ready",
      "clipboard_read_tracking",
      "clipboard_target_observable",
      "clipboard_target_unobservable",
      "paste_sent",
      "paste_blocked",
      "clipboard_read_target",
      "clipboard_read_anonymous",
      "clipboard_read_unrelated_or_early",
      "clipboard_restored",
      "clipboard_newer_copy_kept",
      "clipboard_restore_unavailable",
      "clipboard_restore_failed",
  };
  return names[static_cast<std::size_t>(stage)];
}

std::expected<PasteOutcome, std::string> paste_transcript(const PasteDesktop& d,
                                                          std::optional<platform::TargetWindow> target,
                                                          const std::string& dictation, bool preserve,
                                                          bool private_copy, const PasteCallbacks& cb,
                                                          const PasteTiming& timing) {
  std::lock_guard delivery(d.locks.delivery);
  std::unique_lock clipboard(d.locks.clipboard);
  if (!cb.delivery_still_current()) return std::unexpected(texts::kDiscardedBeforeInsert);

  std::optional<platform::ClipboardSnapshot> snapshot;
  bool preservation_failed = false;
  if (preserve) {
    if (auto taken = d.clipboard.snapshot()) snapshot = std::move(*taken);
    if (!snapshot) {
      cb.mark_delivery_stage(PasteStage::clipboard_preservation_unavailable);
      preservation_failed = true;
    }
  }
  auto copied = [&](std::string message) {
    if (preservation_failed) message += texts::kNotPreserved;
    return PasteOutcome{true, false, std::move(message)};
  };

  auto tracking = std::make_shared<ReadTracking>();
  auto written = d.clipboard.write_text(dictation, private_copy,
                                        [tracking](platform::ClipboardRead read) { tracking->note(read); });
  std::uint64_t sequence = d.clipboard.sequence();
  if (!written) {
    if (snapshot) d.clipboard.restore(*snapshot);
    return std::unexpected(texts::kCopyFailed);
  }
  clipboard.unlock();
  cb.mark_delivery_stage(PasteStage::clipboard_written);

  if (!target || !d.input) return copied(texts::kNoTarget);
  if (target->pid == d.own_pid) return copied(texts::kOwnWindow);

  Paste p(d, *target, cb, timing, sequence);
  p.wait_for_released_keys();
  cb.mark_delivery_stage(PasteStage::keys_released);

  if (auto refused = p.first_gate()) return copied(*refused);
  if (auto refused = p.take_foreground()) return copied(*refused);
  cb.mark_delivery_stage(PasteStage::foreground_ready);

  // Only a preserving paste needs to know when the target took the text: from who reads the
  // clipboard where the clipboard tells, else from the target's own text.
  const ReadTracking* tracked = snapshot && d.clipboard.tells_readers() ? tracking.get() : nullptr;
  std::optional<PasteObserver::Watch> watch;
  if (tracked) {
    cb.mark_delivery_stage(PasteStage::clipboard_read_tracking);
  } else if (snapshot) {
    if (d.observer) watch = d.observer->start(*d.input, *target, dictation);
    cb.mark_delivery_stage(watch ? PasteStage::clipboard_target_observable : PasteStage::clipboard_target_unobservable);
  }

  if (auto refused = p.second_gate()) return copied(*refused);

  if (tracked) {
    if (auto refused = p.third_gate(*tracking)) return copied(*refused);
  }
  if (auto refused = p.last_gate()) return copied(*refused);

  bool sent = d.input->send_paste();
  cb.mark_delivery_stage(sent ? PasteStage::paste_sent : PasteStage::paste_blocked);
  PasteOutcome outcome = copied(sent ? texts::kPasteSent : blocked_text(d));
  outcome.pasted = sent;
  if (!sent || !snapshot) return outcome;

  p.restore_after_paste(outcome, *snapshot, tracked, watch ? &*watch : nullptr, private_copy);
  return outcome;
}

std::expected<void, std::string> copy_text_to_clipboard(PasteLocks& locks, platform::Clipboard& clipboard,
                                                        const std::string& text) {
  std::lock_guard lock(locks.clipboard);
  if (!clipboard.write_text(text, false)) return std::unexpected(texts::kCopyFailed);
  return {};
}

}  // namespace quorin::desktop
