#pragma once
// The focused application and input sent to it: which window has the focus, giving the focus
// back to it, a synthetic paste, and reading its title, selection and focused text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace quorin::platform {

// A top-level window together with its process, so that a reused window or process id is never
// taken for the one recorded.
struct TargetWindow {
  std::uint64_t window{0};
  std::uint32_t pid{0};
  std::uint64_t process_start{0};  // start time of the process, never 0
  bool operator==(const TargetWindow&) const = default;
};

// The focused text control of an application, read where the application exposes it to
// assistive technologies: its text around the selection, or around the caret when nothing is
// selected. Password fields are never read.
struct FocusedText {
  std::string control;   // names the control: the same name while it is the same control
  std::string before;    // UTF-8 text before the selection
  std::string selected;  // the selected text; empty at a caret
  std::string after;
  // False when the control's text is longer than kFocusedTextLimit: then only `selected` is read,
  // cut to that many characters.
  bool whole{true};
  bool operator==(const FocusedText&) const = default;
};

// Characters (Unicode scalars) read of a control's text at most.
inline constexpr std::size_t kFocusedTextLimit = 65537;

class SyntheticInput {
 public:
  virtual ~SyntheticInput() = default;
  // The window with the keyboard focus; none when no window of a known process has it.
  virtual std::optional<TargetWindow> focused_window() = 0;
  // When a running process started; none when it has ended or cannot be asked.
  virtual std::optional<std::uint64_t> process_start_time(std::uint32_t pid) = 0;
  // The window still exists and belongs to the same process, which has not ended.
  virtual bool still_exists(const TargetWindow& target) = 0;
  // Shift, Ctrl, Alt or Super is held down.
  virtual bool modifiers_held() = 0;
  // Asks for the focus to go to `target`; false when the request could not be made.
  virtual bool activate(const TargetWindow& target) = 0;
  // Ctrl+V to the focused window: true when every key event was accepted.
  virtual bool send_paste() = 0;
  // A key pressed and released (the shortcut mask key).
  virtual bool tap_key(std::uint32_t key) = 0;
  virtual std::optional<std::string> window_title(const TargetWindow& target) = 0;
  // The application's name as the user knows it (its window class, else its program's name).
  virtual std::optional<std::string> app_name(const TargetWindow& target) = 0;
  // The focused text control of the target's application; none where the application does not
  // expose it, where it is a password field, or where it holds more than one selection.
  virtual std::optional<FocusedText> focused_text(const TargetWindow& target) = 0;
  // True when the target's focused control is known to be a password field: nothing is pasted
  // there. An application that exposes nothing reads as false.
  virtual bool focused_is_password(const TargetWindow& target) = 0;
};

}  // namespace quorin::platform
