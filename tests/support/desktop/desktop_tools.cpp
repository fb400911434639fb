#include "desktop_tools.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "child.h"

namespace quorin::testing::desktop {

namespace fs = std::filesystem;

std::optional<Session> session() {
  const char* dir = std::getenv("QUORIN_DESKTOP_SESSION");
  const char* display = std::getenv("DISPLAY");
  const char* fifo = std::getenv("QUORIN_TEST_MIC");
  const char* rate = std::getenv("QUORIN_TEST_MIC_RATE");
  if (!dir || !display || !fifo || !rate) return std::nullopt;
  return Session{display, fifo, std::atoi(rate)};
}

namespace {

// A window that is gone raises an X error, also one that goes while it is read or resized; the
// default handler would end the test.
struct IgnoredErrors {
  XErrorHandler old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  ~IgnoredErrors() { XSetErrorHandler(old); }
};

}  // namespace

struct Desktop::State {
  Display* display = nullptr;
  ~State() {
    if (display) XCloseDisplay(display);
  }

  std::expected<std::vector<KeyCode>, std::string> keys(std::string_view chord) {
    std::vector<KeyCode> codes;
    while (!chord.empty()) {
      auto plus = chord.find('+', 1);  // a lone "+" is the plus key
      std::string name(chord.substr(0, plus));
      chord = plus == std::string_view::npos ? std::string_view{} : chord.substr(plus + 1);
      if (name == "ctrl" || name == "control")
        name = "Control_L";
      else if (name == "shift")
        name = "Shift_L";
      else if (name == "alt")
        name = "Alt_L";
      else if (name == "super")
        name = "Super_L";
      else if (name == "+")
        name = "plus";
      KeySym sym = XStringToKeysym(name.c_str());
      KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
      if (code == 0) return std::unexpected("no key for \"" + name + "\"");
      codes.push_back(code);
    }
    if (codes.empty()) return std::unexpected(std::string("an empty chord"));
    return codes;
  }

  std::expected<void, std::string> send(std::string_view chord, bool down, bool up) {
    auto codes = keys(chord);
    if (!codes) return std::unexpected(codes.error());
    if (down)
      for (KeyCode c : *codes) XTestFakeKeyEvent(display, c, True, CurrentTime);
    if (up)
      for (auto c = codes->rbegin(); c != codes->rend(); ++c) XTestFakeKeyEvent(display, *c, False, CurrentTime);
    XSync(display, False);
    return {};
  }

  // A property's raw items, or nothing when the window lacks it.
  std::optional<std::vector<unsigned char>> property(Window w, const char* name, Atom type, int& format,
                                                     unsigned long& count) {
    Atom actual = None;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, w, XInternAtom(display, name, False), 0, 1 << 16, False, type, &actual, &format,
                           &count, &after, &data) != Success ||
        actual == None) {
      if (data) XFree(data);
      return std::nullopt;
    }
    std::size_t bytes = format == 32 ? count * sizeof(long) : count * static_cast<std::size_t>(format / 8);
    std::vector<unsigned char> out(data, data + bytes);
    XFree(data);
    return out;
  }

  std::optional<long> cardinal(Window w, const char* name, Atom type) {
    int format = 0;
    unsigned long count = 0;
    auto data = property(w, name, type, format, count);
    if (!data || format != 32 || count == 0) return std::nullopt;
    long value = 0;
    std::memcpy(&value, data->data(), sizeof value);
    return value;
  }

  std::string text(Window w, const char* name, Atom type) {
    int format = 0;
    unsigned long count = 0;
    auto data = property(w, name, type, format, count);
    if (!data || format != 8) return {};
    return std::string(data->begin(), data->end());
  }
};

Desktop::Desktop(std::unique_ptr<State> state) : state_(std::move(state)) {}
Desktop::Desktop(Desktop&&) noexcept = default;
Desktop& Desktop::operator=(Desktop&&) noexcept = default;
Desktop::~Desktop() = default;

std::expected<Desktop, std::string> Desktop::open() {
  auto state = std::make_unique<State>();
  state->display = XOpenDisplay(nullptr);
  if (!state->display) return std::unexpected(std::string("cannot open the X display"));
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(state->display, &event, &error, &major, &minor))
    return std::unexpected(std::string("the X server has no XTest extension"));
  return Desktop(std::move(state));
}

std::expected<void, std::string> Desktop::tap(std::string_view chord) { return state_->send(chord, true, true); }
std::expected<void, std::string> Desktop::wheel(int x, int y, int notches) {
  Display* d = state_->display;
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XSync(d, False);
  const unsigned button = notches > 0 ? 5 : 4;  // the core protocol's wheel buttons
  for (int i = 0; i < std::abs(notches); ++i) {
    XTestFakeButtonEvent(d, button, True, CurrentTime);
    XTestFakeButtonEvent(d, button, False, CurrentTime);
    XSync(d, False);
  }
  return {};
}
std::expected<void, std::string> Desktop::grab(std::string_view chord) {
  auto codes = state_->keys(chord);
  if (!codes) return std::unexpected(codes.error());
  XModifierKeymap* map = XGetModifierMapping(state_->display);
  unsigned modifiers = 0;
  for (std::size_t i = 0; i + 1 < codes->size(); ++i)
    for (int m = 0; m < 8; ++m)
      for (int k = 0; k < map->max_keypermod; ++k)
        if (map->modifiermap[m * map->max_keypermod + k] == (*codes)[i]) modifiers |= 1u << m;
  XFreeModifiermap(map);
  Window root = DefaultRootWindow(state_->display);
  for (unsigned locks : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
    XGrabKey(state_->display, codes->back(), modifiers | locks, root, False, GrabModeAsync, GrabModeAsync);
  XSync(state_->display, False);
  return {};
}

std::expected<void, std::string> Desktop::press(std::string_view chord) { return state_->send(chord, true, false); }
std::expected<void, std::string> Desktop::release(std::string_view chord) { return state_->send(chord, false, true); }

std::optional<WindowInfo> Desktop::active_window() {
  auto id = state_->cardinal(DefaultRootWindow(state_->display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (!id || *id == 0) return std::nullopt;
  return window(static_cast<std::uint64_t>(*id));
}

std::optional<WindowInfo> Desktop::window(std::uint64_t id) {
  Window w = static_cast<Window>(id);
  XWindowAttributes attributes;
  IgnoredErrors ignored;
  if (XGetWindowAttributes(state_->display, w, &attributes) == 0) return std::nullopt;
  WindowInfo info{id, std::nullopt, {}, {}, attributes.width, attributes.height};
  if (auto pid = state_->cardinal(w, "_NET_WM_PID", XA_CARDINAL)) info.pid = static_cast<int>(*pid);
  info.title = state_->text(w, "_NET_WM_NAME", XInternAtom(state_->display, "UTF8_STRING", False));
  if (info.title.empty()) info.title = state_->text(w, "WM_NAME", XA_STRING);
  std::string wm_class = state_->text(w, "WM_CLASS", XA_STRING);  // "instance\0Class\0"
  if (auto nul = wm_class.find('\0'); nul != std::string::npos) info.wm_class = wm_class.substr(nul + 1);
  if (!info.wm_class.empty() && info.wm_class.back() == '\0') info.wm_class.pop_back();
  return info;
}

std::expected<void, std::string> Desktop::resize(std::uint64_t id, int width, int height) {
  if (width <= 0 || height <= 0) return std::unexpected(std::string("not a size"));
  IgnoredErrors ignored;
  XResizeWindow(state_->display, static_cast<Window>(id), static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSync(state_->display, False);
  return {};
}

std::expected<std::string, std::string> microphone_samples(const fs::path& wav, int rate) {
  if (!fs::is_regular_file(wav)) return std::unexpected("no such file: " + wav.string());
  // -D: no dither, so the same file always gives the same samples.
  Child sox({"sox", "-V1", "-D", wav.string(), "-t", "raw", "-e", "signed-integer", "-b", "16", "-L", "-c", "1", "-r",
             std::to_string(rate), "-"});
  if (!sox.started()) return std::unexpected(std::string("cannot start sox"));
  std::string samples = sox.read_all();
  if (sox.wait() != 0) return std::unexpected("sox could not convert " + wav.string());
  return samples;
}

std::expected<void, std::string> feed_microphone(const fs::path& wav, const Session& session,
                                                 const std::function<bool()>& enough) {
  auto samples = microphone_samples(wav, session.mic_rate);
  if (!samples) return std::unexpected(samples.error());
  // Opened without waiting: no reader (no sound server) is an error, not a hang.
  int fd = ::open(session.mic_fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected("cannot open the microphone fifo: " + std::string(std::strerror(errno)));
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  using namespace std::chrono;
  constexpr auto kPiece = milliseconds(20);
  const std::size_t piece = static_cast<std::size_t>(session.mic_rate) * 2 * kPiece.count() / 1000;
  auto start = steady_clock::now();
  std::string_view left = *samples;
  for (int n = 0; !left.empty(); ++n) {
    std::this_thread::sleep_until(start + n * kPiece);
    auto chunk = left.substr(0, piece);
    while (!chunk.empty()) {
      // The source reads the fifo only while something records from it: once the capture has
      // ended, a full fifo would block the writer for good.
      pollfd room{fd, POLLOUT, 0};
      const auto give_up = steady_clock::now() + seconds(10);
      int ready = 0;
      while ((ready = ::poll(&room, 1, 100)) == 0 && steady_clock::now() < give_up)
        if (enough && enough()) {
          ::close(fd);
          return {};
        }
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        ::close(fd);
        return std::unexpected(std::string("nothing has read the microphone fifo for 10 s"));
      }
      ssize_t written = ::write(fd, chunk.data(), chunk.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        ::close(fd);
        return std::unexpected("cannot write to the microphone fifo: " + std::string(std::strerror(errno)));
      }
      chunk.remove_prefix(static_cast<std::size_t>(written));
      left.remove_prefix(static_cast<std::size_t>(written));
    }
  }
  ::close(fd);
  return {};
}

}  // namespace quorin::testing::desktop
