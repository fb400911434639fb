#include "x11/shortcut_registrar.h"

#include <X11/XKBlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "shared/main_thread.h"

namespace quorin::platform::linux_desktop {

namespace {

constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
constexpr const char* kTaken = "The shortcut is already in use by another program.";

// Key grab refusals arrive as protocol errors, which Xlib hands to one process-wide handler.
// Ours takes the errors of its own connection and passes every other on (GTK has its own).
std::atomic<Display*> g_own_display{nullptr};
std::atomic<bool> g_refused{false};
XErrorHandler g_previous_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* error) {
  if (display == g_own_display.load()) {
    if (error->error_code == BadAccess) g_refused = true;
    return 0;
  }
  return g_previous_handler ? g_previous_handler(display, error) : 0;
}

unsigned modifier_mask(std::uint8_t modifiers) {
  unsigned mask = 0;
  if (modifiers & KeyChord::shift) mask |= ShiftMask;
  if (modifiers & KeyChord::ctrl) mask |= ControlMask;
  if (modifiers & KeyChord::alt) mask |= Mod1Mask;
  if (modifiers & KeyChord::super) mask |= Mod4Mask;
  return mask;
}

}  // namespace

LinuxShortcutRegistrar::~LinuxShortcutRegistrar() {
  quitting_ = true;
  wake();
  if (thread_.joinable()) thread_.join();
  if (display_) {
    g_own_display = nullptr;
    XCloseDisplay(display_);
  }
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

// A round trip on this connection (a grab's check) reads every event that came before its reply
// into Xlib's queue, where the reader, waiting on the socket, would not see it until the next
// event: it is told to look.
void LinuxShortcutRegistrar::wake() {
  if (wake_[1] >= 0) [[maybe_unused]]
    auto n = ::write(wake_[1], "x", 1);
}

bool LinuxShortcutRegistrar::connect() {
  if (display_) return true;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    XCloseDisplay(display);
    return false;
  }
  // Held keys repeat as presses only, so a release is a real one.
  XkbSetDetectableAutoRepeat(display, True, nullptr);
  if (!g_previous_handler) g_previous_handler = XSetErrorHandler(on_x_error);
  g_own_display = display;
  display_ = display;
  thread_ = std::thread([this] { run(); });
  return true;
}

void LinuxShortcutRegistrar::set_handler(std::function<void(KeyChord, ShortcutState)> handler) {
  std::lock_guard lock(m_);
  handler_ = std::move(handler);
}

std::expected<void, std::string> LinuxShortcutRegistrar::add(KeyChord shortcut) {
  std::lock_guard lock(m_);
  auto added = grab_key(shortcut);
  if (display_ && XQLength(display_) > 0) wake();
  return added;
}

std::expected<void, std::string> LinuxShortcutRegistrar::grab_key(KeyChord shortcut) {
  if (std::ranges::any_of(grabs_, [&](const Grab& g) { return g.chord == shortcut; })) return {};
  if (!connect()) return std::unexpected("The display offers no global shortcuts.");
  auto syms = x_keysyms_for_virtual_key(shortcut.key);
  KeyCode code = syms.empty() ? 0 : XKeysymToKeycode(display_, syms.front());
  if (code == 0) return std::unexpected("The key is not on this keyboard.");
  Grab grab{shortcut, code, modifier_mask(shortcut.modifiers)};
  ::Window root = DefaultRootWindow(display_);
  XSync(display_, False);
  g_refused = false;
  for (unsigned variant : kLockVariants)
    XGrabKey(display_, code, grab.modifiers | variant, root, False, GrabModeAsync, GrabModeAsync);
  XSync(display_, False);
  if (g_refused.exchange(false)) {
    ungrab(grab);
    XSync(display_, False);
    g_refused = false;
    return std::unexpected(kTaken);
  }
  grabs_.push_back(grab);
  return {};
}

void LinuxShortcutRegistrar::ungrab(const Grab& grab) {
  ::Window root = DefaultRootWindow(display_);
  for (unsigned variant : kLockVariants) XUngrabKey(display_, grab.code, grab.modifiers | variant, root);
}

void LinuxShortcutRegistrar::remove(KeyChord shortcut) {
  std::lock_guard lock(m_);
  auto it = std::ranges::find_if(grabs_, [&](const Grab& g) { return g.chord == shortcut; });
  if (it == grabs_.end()) return;
  ungrab(*it);
  XFlush(display_);
  grabs_.erase(it);
}

void LinuxShortcutRegistrar::remove_all() {
  std::lock_guard lock(m_);
  for (const auto& grab : grabs_) ungrab(grab);
  if (display_) XFlush(display_);
  grabs_.clear();
}

void LinuxShortcutRegistrar::dispatch(KeyChord chord, ShortcutState state) {
  auto handler = handler_;  // under m_
  if (handler) queue_on_main([handler, chord, state] { handler(chord, state); });
}

void LinuxShortcutRegistrar::run() {
  pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
  for (;;) {
    {
      std::lock_guard lock(m_);
      while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != KeyPress && event.type != KeyRelease) continue;
        const auto code = static_cast<KeyCode>(event.xkey.keycode);
        auto held = std::ranges::find_if(held_, [&](const Grab& g) { return g.code == code; });
        if (event.type == KeyRelease) {
          if (held != held_.end()) {
            dispatch(held->chord, ShortcutState::released);
            held_.erase(held);
          }
          continue;
        }
        if (held != held_.end()) continue;  // a repeat
        const unsigned state = event.xkey.state & ~(LockMask | Mod2Mask);
        auto it = std::ranges::find_if(grabs_, [&](const Grab& g) { return g.code == code && g.modifiers == state; });
        if (it == grabs_.end()) continue;
        held_.push_back(*it);
        dispatch(it->chord, ShortcutState::pressed);
      }
    }
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) {
      char drained[64];
      [[maybe_unused]] auto n = ::read(wake_[0], drained, sizeof drained);
      if (quitting_) return;
    }
    if (fds[0].revents & (POLLERR | POLLHUP)) return;
  }
}

}  // namespace quorin::platform::linux_desktop
