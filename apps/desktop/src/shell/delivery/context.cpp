#include "shell/delivery/context.h"

#include "shell/delivery/observation.h"

namespace quorin::desktop {

namespace {

constexpr const char* kCaptureBusy = "Context capture is busy.";
constexpr const char* kCaptureTimedOut = "Application context timed out. Try again or use Regular mode.";
constexpr const char* kClipboardBusy = "Clipboard is busy. Disable clipboard context or try again.";
constexpr const char* kClipboardTooLarge = "Clipboard context is too large.";
constexpr const char* kNoTarget = "Start this context-enabled mode with its global shortcut in the target application.";
constexpr const char* kFocusBefore =
    "Application focus changed before recording. Start again in the target application.";
constexpr const char* kSelectionTooLarge = "Select a smaller passage (maximum 64 KiB).";
constexpr const char* kFocusDuring = "Application focus changed during context capture.";
constexpr const char* kCommandNeedsSelection =
    "Command mode needs accessible selected text in the target app. Select text and start with the global shortcut.";
constexpr const char* kCleanupBusy = "Context cleanup is busy. Try again.";
constexpr const char* kCleanupTimedOut = "Context cleanup timed out. Try again.";

constexpr std::size_t kMaxClipboardUnits = 65536;
constexpr std::size_t kMaxTitleUnits = 1023;  // a 1024-unit buffer with its terminating NUL
constexpr std::size_t kMaxSelectionBytes = 65536;

// The longest prefix of whole characters within `limit` UTF-16 units.
std::string cut_to_units(const std::string& s, std::size_t limit) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) == 0x80) continue;
    units += b >= 0xF0 ? 2 : 1;
    if (units > limit) return s.substr(0, i);
  }
  return s;
}

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

}  // namespace

ContextWorker::ContextWorker(platform::SyntheticInput* input, platform::Clipboard* clipboard, std::uint32_t own_pid,
                             ContextTiming timing)
    : input_(input), clipboard_(clipboard), own_pid_(own_pid), timing_(timing) {}

std::expected<ContextSnapshot, std::string> ContextWorker::capture_context(
    const std::string& operation, const ModeProfileView& profile, std::optional<platform::TargetWindow> target) {
  const auto& p = profile.context;
  bool needed = profile.kind != ModeKind::regular &&
                (profile.kind == ModeKind::command || p.application || p.selected_text || p.clipboard);
  if (!needed) return ContextSnapshot{};
  using Answer = std::expected<ContextSnapshot, std::string>;
  auto result = ask<Answer>(worker_, timing_.capture_reply, [this, operation, profile, target](auto& reply) {
    reply.promise.set_value(capture_on_worker(operation, profile, target));
    // Nobody took the answer: the selection it remembered belongs to no dictation.
    if (reply.abandoned.load() && remembered_ && remembered_->operation == operation) remembered_.reset();
  });
  if (!result) return std::unexpected(result.error() == NoReply::refused ? kCaptureBusy : kCaptureTimedOut);
  return *result;
}

bool ContextWorker::context_unchanged(const std::string& operation) {
  return ask<bool>(worker_, timing_.recheck_reply,
                   [this, operation](auto& reply) { reply.promise.set_value(recheck_on_worker(operation)); })
      .value_or(false);
}

std::expected<void, std::string> ContextWorker::discard_captured_context(std::optional<std::string> operation) {
  auto done = ask<bool>(worker_, timing_.discard_reply, [this, operation](auto& reply) {
    if (remembered_ && (!operation || remembered_->operation == *operation)) remembered_.reset();
    reply.promise.set_value(true);
  });
  if (!done) return std::unexpected(done.error() == NoReply::refused ? kCleanupBusy : kCleanupTimedOut);
  return {};
}

bool ContextWorker::target_in_front(const platform::TargetWindow& target) {
  return input_ && target.pid != own_pid_ && input_->still_exists(target) && input_->focused_window() == target;
}

std::expected<ContextSnapshot, std::string> ContextWorker::capture_on_worker(
    const std::string& operation, const ModeProfileView& profile, std::optional<platform::TargetWindow> target) {
  remembered_.reset();
  const auto& p = profile.context;
  ContextSnapshot snapshot;
  if (p.clipboard) {
    if (!clipboard_) return std::unexpected(kClipboardBusy);
    // A password manager's copy reads as no text.
    snapshot.clipboard = clipboard_->read_text().value_or("");
    if (utf16_units(snapshot.clipboard) > kMaxClipboardUnits) return std::unexpected(kClipboardTooLarge);
  }
  if (!p.application && !p.selected_text && profile.kind != ModeKind::command) return snapshot;
  if (!target) return std::unexpected(kNoTarget);
  if (!target_in_front(*target)) return std::unexpected(kFocusBefore);
  if (p.application) snapshot.application = cut_to_units(input_->window_title(*target).value_or(""), kMaxTitleUnits);
  std::optional<platform::FocusedText> selection;
  if (p.selected_text) {
    selection = input_->focused_text(*target);
    if (selection && selection->selected.size() > kMaxSelectionBytes) return std::unexpected(kSelectionTooLarge);
    if (selection) snapshot.selected_text = selection->selected;
  }
  if (!target_in_front(*target)) return std::unexpected(kFocusDuring);
  if (profile.kind == ModeKind::command && blank(snapshot.selected_text))
    return std::unexpected(kCommandNeedsSelection);
  if (selection)
    remembered_ = Remembered{operation, *target, selection->control, selection->before.size(), selection->selected};
  return snapshot;
}

bool ContextWorker::recheck_on_worker(const std::string& operation) {
  if (!remembered_ || remembered_->operation != operation) return false;
  const auto& target = remembered_->target;
  if (!target_in_front(target)) return false;
  // The same control, with the same range selected, holding the same text.
  auto now = input_->focused_text(target);
  return now && now->control == remembered_->control && now->before.size() == remembered_->start &&
         now->selected == remembered_->selected_text && target_in_front(target);
}

}  // namespace quorin::desktop
