#include "wayland/atspi_input.h"

#include <filesystem>

#include "atspi/atspi_text.h"
#include "quorin/platform/linux/process_start.h"
#include "shared/paste_keys.h"

namespace quorin::platform::linux_desktop {

namespace {

// Accessible windows' ids in a target, apart from X11 window ids, which have 32 bits.
constexpr std::uint64_t kAccessibleBit = std::uint64_t{1} << 62;

class AtspiInput final : public SyntheticInput {
 public:
  AtspiInput(std::unique_ptr<AtspiFocus> focus, std::unique_ptr<SyntheticInput> x11,
             std::unique_ptr<VirtualKeyboard> keyboard)
      : focus_(std::move(focus)), x11_(std::move(x11)), keyboard_(std::move(keyboard)) {}

  // An X11 window with the focus is XWayland's active one; a native window leaves that empty.
  std::optional<TargetWindow> focused_window() override {
    if (x11_)
      if (auto window = x11_->focused_window()) return window;
    auto active = focus_ ? focus_->active() : std::nullopt;
    if (!active) return std::nullopt;
    TargetWindow target{kAccessibleBit | active->id, active->pid, active->process_start};
    if (!alive(target)) return std::nullopt;
    return target;
  }

  std::optional<std::uint64_t> process_start_time(std::uint32_t pid) override {
    return linux_desktop::process_start_time(pid);
  }

  // A closed window whose process runs on is still taken for there: the focus check before a
  // paste tells it apart.
  bool still_exists(const TargetWindow& target) override {
    if (!accessible(target)) return x11_ && x11_->still_exists(target);
    return known(target).has_value() && alive(target);
  }

  bool modifiers_held() override { return x11_ && x11_->modifiers_held(); }

  // Nothing on the accessibility bus, nor in a compositor without the window list, gives a window
  // the focus.
  bool activate(const TargetWindow& target) override { return !accessible(target) && x11_ && x11_->activate(target); }

  bool send_paste() override {
    if (!keyboard_) return x11_ && x11_->send_paste();
    auto target = focused_window();
    auto app = target ? app_name(*target) : std::nullopt;
    return keyboard_->paste(app && is_terminal_app_id(*app));
  }

  bool tap_key(std::uint32_t) override { return false; }

  std::optional<std::string> window_title(const TargetWindow& target) override {
    if (!accessible(target)) return x11_ ? x11_->window_title(target) : std::nullopt;
    auto w = known(target);
    if (!w) return std::nullopt;
    return w->title;
  }

  std::optional<std::string> app_name(const TargetWindow& target) override {
    if (!accessible(target)) return x11_ ? x11_->app_name(target) : std::nullopt;
    auto w = known(target);
    if (!w) return std::nullopt;
    if (!w->application.empty()) return w->application;
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(w->pid) + "/exe", ec);
    if (ec || exe.stem().empty()) return std::nullopt;
    return exe.stem().string();
  }

  std::optional<FocusedText> focused_text(const TargetWindow& target) override {
    if (!accessible(target)) return x11_ ? x11_->focused_text(target) : std::nullopt;
    if (!still_exists(target)) return std::nullopt;
    return text_.focused_text(target.pid);
  }

  bool focused_is_password(const TargetWindow& target) override {
    if (!accessible(target)) return x11_ && x11_->focused_is_password(target);
    return still_exists(target) && text_.focused_is_password(target.pid);
  }

 private:
  static bool accessible(const TargetWindow& target) { return (target.window & kAccessibleBit) != 0; }
  static bool alive(const TargetWindow& target) {
    return linux_desktop::process_start_time(target.pid) == target.process_start;
  }
  std::optional<AccessibleWindow> known(const TargetWindow& target) const {
    auto w = focus_ ? focus_->window(target.window & ~kAccessibleBit) : std::nullopt;
    if (!w || w->pid != target.pid || w->process_start != target.process_start) return std::nullopt;
    return w;
  }

  std::unique_ptr<AtspiFocus> focus_;
  std::unique_ptr<SyntheticInput> x11_;
  std::unique_ptr<VirtualKeyboard> keyboard_;
  AtspiText text_;
};

}  // namespace

std::unique_ptr<SyntheticInput> make_atspi_input(std::unique_ptr<AtspiFocus> focus, std::unique_ptr<SyntheticInput> x11,
                                                 std::unique_ptr<VirtualKeyboard> keyboard) {
  return std::make_unique<AtspiInput>(std::move(focus), std::move(x11), std::move(keyboard));
}

}  // namespace quorin::platform::linux_desktop
