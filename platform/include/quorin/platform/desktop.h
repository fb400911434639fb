#pragma once
// The desktop the shell runs on: an event loop, windows that show the program's pages in a web
// view, the page command bridge and page events, dialogs, the tray icon and the keyboard observer.
// Two implementations: the real Linux desktop and an in-memory one for tests and headless runs.
//
// Threads: the event loop runs on the thread that called Desktop::run ("the UI thread"). Every
// handler below is called on it unless its comment says otherwise. Window operations may be
// called from any thread; off the UI thread they are carried over to it.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorin::platform {

struct HttpHeader {
  std::string name;
  std::string value;
};

// A request of a page to the program's own origin, taken whole.
struct PageRequest {
  std::string method;
  std::string uri;   // absolute, as the page asked for it
  std::string path;  // without query and fragment
  std::vector<HttpHeader> headers;
  std::string body;
};

struct PageResponse {
  unsigned status{200};
  std::vector<HttpHeader> headers;
  std::string body;
};

// A window's hook on its page's requests. `claims` is a cheap test on the path, made on the UI
// thread; a claimed request is read whole and handed to `serve` on a thread of its own, which may
// block. `serve` answering nothing leaves the request to the embedded assets.
struct RequestHook {
  std::function<bool(std::string_view path)> claims;
  std::function<std::optional<PageResponse>(PageRequest)> serve;
};

// An embedded page file, decompressed.
struct Asset {
  std::string content_type;
  std::string bytes;
};

// Where the pages come from: the asset lookup by absolute path ("/index.html") and the
// security policy every page is served with.
struct PageSource {
  std::function<std::optional<Asset>(std::string_view path)> find;
  std::string content_security_policy;
};

struct Point {
  int x{0};
  int y{0};
};
struct Size {
  int width{0};
  int height{0};
};
struct Rect {
  int x{0};
  int y{0};
  int width{0};
  int height{0};
};

// A monitor: its work area (the screen less panels and task bars) in physical pixels, and its
// physical pixels per logical pixel.
struct Monitor {
  Rect work_area;
  double scale_factor{1.0};
};

enum class WindowEvent { moved, resized, close_requested, focus_gained, focus_lost };

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  // The address of the top-level document the web view shows now; none when it cannot tell.
  virtual std::optional<std::string> document_url() const = 0;

  virtual void show(bool take_focus) = 0;
  // Shows or hides without taking the keyboard focus from the application the user works in.
  virtual void show_no_activate(bool show) = 0;
  virtual void hide() = 0;
  virtual bool visible() const = 0;
  virtual void minimize() = 0;
  virtual void unminimize() = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  virtual std::optional<bool> is_maximized() const = 0;
  virtual void set_focus() = 0;
  // Asks the window to close; the window-event handler decides (the platform never closes it).
  virtual void request_close() = 0;

  virtual std::optional<Point> outer_position() const = 0;
  virtual std::optional<Size> outer_size() const = 0;
  // The work area of the monitor the window is on, in physical pixels.
  virtual std::optional<Rect> monitor_work_area() const = 0;
  virtual void move_to(Point position) = 0;
  // Sets the window's size in logical pixels.
  virtual void set_size(Size logical) = 0;

  // Delivers a named event with a JSON payload to the page's listeners (best effort).
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;
  // Runs a script in the page (best effort; its outcome is not reported).
  virtual void evaluate_script(std::string script) = 0;
};

struct WindowSpec {
  std::string label;
  std::string page;  // path below the program's origin, "index.html"
  std::string title;
  Size size;
  Size min_size;
  bool visible{false};
  bool take_focus{false};
  bool decorations{true};
  bool resizable{true};
  bool always_on_top{false};
  bool skip_taskbar{false};
  // Navigation guard: true lets a navigation of the top-level document go ahead.
  std::function<bool(std::string_view url)> allow_navigation;
  std::optional<RequestHook> request_hook;
};

// The one-shot answer to a page call. Safe to use from any thread; later answers are ignored.
class CallAnswer {
 public:
  virtual ~CallAnswer() = default;
  virtual void ok(std::string json_value) = 0;
  virtual void fail(std::string text) = 0;
};

struct PageCall {
  std::string command;
  std::string args_json;  // the argument object as the page sent it
  std::shared_ptr<Window> window;
  std::shared_ptr<CallAnswer> answer;
};

struct KeyEvent {
  std::uint32_t keycode{0};  // hardware key code
  bool pressed{false};
};

// Everything a shell needs from its desktop.
class Desktop {
 public:
  virtual ~Desktop() = default;

  // The scheme the pages are served on; the pages live at "<scheme>://localhost/".
  virtual std::string_view asset_scheme() const = 0;

  virtual std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowSpec& spec) = 0;
  virtual std::shared_ptr<Window> window(std::string_view label) const = 0;

  virtual void set_invoke_handler(std::function<void(PageCall)> handler) = 0;
  // Called when a window's page starts loading (a fresh load or a reload).
  virtual void set_page_load_handler(std::function<void(Window&)> handler) = 0;
  virtual void set_window_event_handler(std::function<void(Window&, WindowEvent)> handler) = 0;
  // Called when the system asks the program to end (a termination signal, the session ending).
  virtual void set_exit_request_handler(std::function<void()> handler) = 0;

  // Makes this the only copy of the program for the user. False when another copy already runs:
  // that copy's `on_second_copy` has been called and this one should end.
  virtual bool claim_single_instance(std::function<void()> on_second_copy) = 0;

  // Runs the event loop: `setup` first, then events until exit(). A failed setup ends the loop
  // at once with its message. Returns the exit code, or the setup failure.
  virtual std::expected<int, std::string> run(std::function<std::expected<void, std::string>()> setup) = 0;
  virtual void post(std::function<void()> task) = 0;
  virtual void exit(int code) = 0;

  // A message dialog that does not block the caller.
  virtual void message_dialog(std::string title, std::string text) = 0;
  // The tray icon; activating it calls `on_activate`. Fails when the desktop has no tray host.
  virtual std::expected<void, std::string> install_tray(std::string tooltip, std::function<void()> on_activate) = 0;
  // Starts watching every key press of the session on a thread of its own; `on_key` is called
  // there. Fails when the display offers no way to observe keys.
  virtual std::expected<void, std::string> start_keyboard_observer(std::function<void(KeyEvent)> on_key) = 0;
  // The mouse cursor in physical screen pixels; none when it cannot be read.
  virtual std::optional<Point> cursor_position() const = 0;
  // The monitor whose screen holds the physical point; none when no monitor does.
  virtual std::optional<Monitor> monitor_at(Point physical) const = 0;
  // Starts the file manager on a folder without waiting for it; false when it cannot start.
  virtual bool open_in_file_manager(const std::string& folder) = 0;
};

struct DesktopOptions {
  std::string product_name;
  std::string application_id;   // reverse-domain identifier, for single instance
  std::string web_data_dir;     // where the web views keep their own data
  PageSource pages;
};

// The entry's view of the platform: what it needs before and to make the desktop.
class Platform {
 public:
  virtual ~Platform() = default;
  // An error message box with the given caption; blocks until it is closed. Without a display
  // the message goes to standard error.
  virtual void error_box(std::string_view caption, std::string_view text) = 0;
  virtual std::expected<std::unique_ptr<Desktop>, std::string> create_desktop(DesktopOptions options) = 0;
};

}  // namespace quorin::platform
