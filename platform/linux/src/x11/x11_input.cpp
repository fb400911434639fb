#include "x11/x11_input.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "atspi/atspi_text.h"
#include "quorin/platform/linux/process_start.h"
#include "shared/paste_keys.h"
#include "x11/x11_util.h"

namespace quorin::platform::linux_desktop {

namespace {

constexpr std::uint32_t kKeysymControlL = 0xffe3;
constexpr std::uint32_t kKeysymV = 0x0076;
constexpr std::uint32_t kKeysymShiftL = 0xffe1;

std::string trimmed(std::string s) {
  auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

class X11Input final : public SyntheticInput {
 public:
  X11Input(xcb_connection_t* c, xcb_window_t root) : c_(c), root_(root) {
    active_ = x11::intern(c_, "_NET_ACTIVE_WINDOW");
    net_name_ = x11::intern(c_, "_NET_WM_NAME");
    pid_ = x11::intern(c_, "_NET_WM_PID");
  }
  ~X11Input() override { xcb_disconnect(c_); }

  std::optional<TargetWindow> focused_window() override {
    std::lock_guard lock(m_);
    auto p = x11::get_property(c_, root_, active_);
    if (!p || p->unit_bits != 32 || p->bytes.size() < 4) return std::nullopt;
    xcb_window_t window = 0;
    std::memcpy(&window, p->bytes.data(), 4);
    if (window == XCB_WINDOW_NONE) return std::nullopt;
    auto pid = x11::window_pid(c_, window, pid_);
    if (!pid) return std::nullopt;
    auto start = linux_desktop::process_start_time(*pid);
    if (!start) return std::nullopt;
    return TargetWindow{window, *pid, *start};
  }

  std::optional<std::uint64_t> process_start_time(std::uint32_t pid) override {
    return linux_desktop::process_start_time(pid);
  }

  bool still_exists(const TargetWindow& target) override {
    std::lock_guard lock(m_);
    auto window = static_cast<xcb_window_t>(target.window);
    auto pid = x11::window_pid(c_, window, pid_);
    return pid && *pid == target.pid && linux_desktop::process_start_time(*pid) == target.process_start;
  }

  bool modifiers_held() override {
    std::lock_guard lock(m_);
    // Both asked before either answer is awaited: one trip to the server.
    auto map_asked = xcb_get_modifier_mapping(c_);
    auto keys_asked = xcb_query_keymap(c_);
    auto* map = xcb_get_modifier_mapping_reply(c_, map_asked, nullptr);
    auto* keys = xcb_query_keymap_reply(c_, keys_asked, nullptr);
    bool held = false;
    if (map && keys) {
      const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map);
      int per = map->keycodes_per_modifier;
      // Rows of the modifier map: Shift, Lock, Control, Mod1 (Alt) … Mod4 (Super), Mod5.
      for (int row : {0, 2, 3, 6}) {
        for (int i = 0; i < per; ++i) {
          xcb_keycode_t code = codes[row * per + i];
          if (code != 0 && (keys->keys[code / 8] & (1 << (code % 8)))) held = true;
        }
      }
    }
    std::free(map);
    std::free(keys);
    return held;
  }

  bool activate(const TargetWindow& target) override {
    std::lock_guard lock(m_);
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = static_cast<xcb_window_t>(target.window);
    e.type = active_;
    e.data.data32[0] = 2;  // from a pager: the window manager does not treat it as focus stealing
    e.data.data32[1] = XCB_CURRENT_TIME;
    auto cookie =
        xcb_send_event_checked(c_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                               reinterpret_cast<const char*>(&e));
    auto* error = xcb_request_check(c_, cookie);
    std::free(error);
    return error == nullptr;
  }

  bool send_paste() override {
    std::lock_guard lock(m_);
    auto ctrl = keycode(kKeysymControlL);
    auto v = keycode(kKeysymV);
    auto shift = keycode(kKeysymShiftL);
    if (!ctrl || !v || !shift) return false;
    struct Step {
      std::uint8_t type;
      xcb_keycode_t code;
    };
    std::vector<Step> steps;
    for (const auto [key, pressed] : paste_key_order(active_is_terminal()))
      steps.push_back(
          {pressed ? std::uint8_t{XCB_KEY_PRESS} : std::uint8_t{XCB_KEY_RELEASE}, for_key(key, *ctrl, *shift, *v)});
    // Sent in one go: waiting for each answer let a loaded machine hold V down past the server's
    // key repeat delay, and the application pasted the text twice.
    std::vector<xcb_void_cookie_t> sent;
    for (const auto& s : steps)
      sent.push_back(xcb_test_fake_input_checked(c_, s.type, s.code, XCB_CURRENT_TIME, root_, 0, 0, 0));
    xcb_flush(c_);
    bool all = true;
    for (auto cookie : sent) {
      auto* error = xcb_request_check(c_, cookie);
      all = all && !error;
      std::free(error);
    }
    return all;
  }

  bool tap_key(std::uint32_t) override { return false; }

  std::optional<std::string> window_title(const TargetWindow& target) override {
    std::lock_guard lock(m_);
    auto window = static_cast<xcb_window_t>(target.window);
    if (auto p = x11::get_property(c_, window, net_name_)) return p->bytes;
    if (auto p = x11::get_property(c_, window, XCB_ATOM_WM_NAME)) return p->bytes;
    return std::nullopt;
  }

  std::optional<std::string> app_name(const TargetWindow& target) override {
    std::optional<std::string> name;
    {
      std::lock_guard lock(m_);
      // WM_CLASS holds the instance name and then the class name, each ending in a NUL.
      if (auto p = x11::get_property(c_, static_cast<xcb_window_t>(target.window), XCB_ATOM_WM_CLASS)) {
        auto first_end = p->bytes.find('\0');
        if (first_end != std::string::npos) name = trimmed(p->bytes.substr(first_end + 1).c_str());
      }
    }
    if (!name || name->empty()) {
      std::error_code ec;
      auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(target.pid) + "/exe", ec);
      if (!ec) name = trimmed(exe.stem().string());
    }
    if (!name || name->empty()) return std::nullopt;
    return name;
  }

  std::optional<FocusedText> focused_text(const TargetWindow& target) override {
    if (!still_exists(target)) return std::nullopt;
    return text_.focused_text(target.pid);
  }

  bool focused_is_password(const TargetWindow& target) override {
    return still_exists(target) && text_.focused_is_password(target.pid);
  }

 private:
  // The caller holds m_.
  bool active_is_terminal() {
    auto p = x11::get_property(c_, root_, active_);
    if (!p || p->unit_bits != 32 || p->bytes.size() < 4) return false;
    xcb_window_t window = 0;
    std::memcpy(&window, p->bytes.data(), 4);
    auto wm_class = x11::get_property(c_, window, XCB_ATOM_WM_CLASS);
    return wm_class && is_terminal_class(wm_class->bytes);
  }

  std::optional<xcb_keycode_t> keycode(std::uint32_t keysym) {
    const auto* setup = xcb_get_setup(c_);
    auto first = setup->min_keycode;
    auto count = static_cast<std::uint8_t>(setup->max_keycode - first + 1);
    auto* r = xcb_get_keyboard_mapping_reply(c_, xcb_get_keyboard_mapping(c_, first, count), nullptr);
    if (!r) return std::nullopt;
    std::optional<xcb_keycode_t> found;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
    int per = r->keysyms_per_keycode;
    for (int k = 0; k < count && !found; ++k)
      for (int i = 0; i < per; ++i)
        if (syms[k * per + i] == keysym) {
          found = static_cast<xcb_keycode_t>(first + k);
          break;
        }
    std::free(r);
    return found;
  }

  std::mutex m_;
  AtspiText text_;
  xcb_connection_t* c_;
  xcb_window_t root_;
  xcb_atom_t active_, net_name_, pid_;
};

}  // namespace

std::unique_ptr<SyntheticInput> make_x11_input() {
  auto x = x11::connect(&xcb_test_id);
  if (!x) return nullptr;
  return std::make_unique<X11Input>(x->c, x->root);
}

}  // namespace quorin::platform::linux_desktop
