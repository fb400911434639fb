#pragma once
// Simulated applications with windows, the focus among them, and a paste that takes the
// simulated clipboard's text into the focused window's text.
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "quorin/platform/sim/sim_clipboard.h"
#include "quorin/platform/synthetic_input.h"

namespace quorin::platform::sim {

// The focused control's text is `text`, then the selection, then `after`; a paste replaces the
// selection (or goes at the caret between `text` and `after`).
struct SimAppWindow {
  std::string title;
  std::string text;  // the focused control's text before the selection
  std::optional<std::string> selection;
  bool exposes_text{true};       // whether the application lets its text be read
  std::string app{};             // the application's name
  std::string after{};           // the text after the selection
  std::string control{"entry"};  // the focused control
};

class SimSyntheticInput final : public SyntheticInput {
 public:
  explicit SimSyntheticInput(SimClipboard& clipboard) : clipboard_(clipboard) {}
  std::optional<TargetWindow> focused_window() override;
  std::optional<std::uint64_t> process_start_time(std::uint32_t pid) override;
  bool still_exists(const TargetWindow& target) override;
  bool modifiers_held() override;
  bool activate(const TargetWindow& target) override;
  bool send_paste() override;
  bool tap_key(std::uint32_t key) override;
  std::optional<std::string> window_title(const TargetWindow& target) override;
  std::optional<std::string> app_name(const TargetWindow& target) override;
  std::optional<FocusedText> focused_text(const TargetWindow& target) override;
  bool focused_is_password(const TargetWindow& target) override;  // its control is "password"

  // Test side.
  void open(const TargetWindow& target, SimAppWindow window);
  void close(const TargetWindow& target);
  void focus(std::optional<TargetWindow> target);  // none: nothing has the focus
  std::optional<SimAppWindow> app_window(const TargetWindow& target) const;
  // Changes the window as the user would (typing, moving the focus to another control).
  void edit(const TargetWindow& target, const std::function<void(SimAppWindow&)>& change);
  // Synthetic input refused (as by a secure desktop): sends fail.
  void refuse_input(bool refuse);
  // The user holds a modifier key down.
  void hold_modifiers(bool held);
  // Focus requests are ignored (as by a window manager that refuses them).
  void refuse_focus(bool refuse);
  std::uint32_t pastes() const;
  std::vector<std::uint32_t> tapped_keys() const;

 private:
  struct Key {
    std::uint64_t window, pid, start;
    auto operator<=>(const Key&) const = default;
  };
  static Key key(const TargetWindow& t) { return {t.window, t.pid, t.process_start}; }
  const SimAppWindow* find(const TargetWindow& target) const;

  SimClipboard& clipboard_;
  mutable std::mutex m_;
  std::map<Key, SimAppWindow> windows_;
  std::optional<TargetWindow> focused_;
  bool refuse_input_{false};
  bool modifiers_held_{false};
  bool refuse_focus_{false};
  std::uint32_t pastes_{0};
  std::vector<std::uint32_t> tapped_;
};

}  // namespace quorin::platform::sim
