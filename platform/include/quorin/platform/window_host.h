#pragma once
// Windows that show the program's pages in a web view, the page command bridge and page events.
//
// Threads: handlers are called on the UI thread (the one running Desktop::run). Window operations
// may be called from any thread; off the UI thread they are carried over to it.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorin/platform/geometry.h"
#include "quorin/platform/pages.h"

namespace quorin::platform {

// page_process_lost: the web process that ran the window's page ended (a crash, a kill, memory);
// the window is already loading its page afresh.
enum class WindowEvent { moved, resized, close_requested, focus_gained, focus_lost, page_process_lost };

struct Rgb {
  std::uint8_t red{0}, green{0}, blue{0};
  bool operator==(const Rgb&) const = default;
};

// What the desktop shows of a window, for telling a painted surface from a blank one.
struct SurfaceProbe {
  bool content_shown{false};  // the web view is mapped, inside a shown window, with a non-empty size
  std::optional<Rect> frame;  // the window on screen, physical pixels; none when it cannot be read
  bool screen_readable{false};
  // Per asked point: the screen's pixel there; none where another window lies above this one or
  // the pixel could not be read.
  std::vector<std::optional<Rgb>> samples;
};

// A point of a window given in hundredths of its width and height from its top-left corner.
struct PercentPoint {
  int x{0}, y{0};
};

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
  virtual std::optional<bool> is_minimized() const = 0;
  virtual void set_always_on_top(bool on_top) = 0;
  // The colour of the window and its web view where the page has not painted, opaque.
  virtual void set_background(Rgb colour) = 0;
  // Loads the page again from the start; false when the request was refused.
  virtual bool reload() = 0;
  // Reads the screen at the points (x = left + width * p.x / 100, likewise y), telling which of
  // them this window shows uppermost. None when the window has no native surface.
  virtual std::optional<SurfaceProbe> probe_surface(const std::vector<PercentPoint>& points) const = 0;
  // Moves the window with the pointer while its button stays pressed, as a title bar does.
  virtual void begin_drag() = 0;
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
  // Where the screen cannot blend (no compositor), cuts a see-through window to this shape, in
  // logical pixels of the window, so that it shows no dark box around what the page draws.
  // None: the whole window. Without effect where the screen blends.
  virtual void set_shape(std::optional<RoundedRect> logical) = 0;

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
  bool focusable{true};     // false: never takes the keyboard focus, also when clicked
  bool transparent{false};  // the window and its web view show what is behind where the page draws nothing
  bool maximized{false};
  std::optional<Point> position;  // outer top-left corner, logical pixels; none: the platform's choice
  std::optional<Rgb> background;  // the window's and web view's colour before the page paints
  // Navigation guard: true lets a navigation of the top-level document go ahead.
  std::function<bool(std::string_view url)> allow_navigation;
  std::optional<RequestHook> request_hook;
};

struct PageCall {
  std::string command;
  std::string args_json;  // the argument object as the page sent it
  std::shared_ptr<Window> window;
  std::shared_ptr<CallAnswer> answer;
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // The scheme the pages are served on; the pages live at "<scheme>://localhost/".
  virtual std::string_view asset_scheme() const = 0;

  virtual std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowSpec& spec) = 0;
  virtual std::shared_ptr<Window> window(std::string_view label) const = 0;
  // Destroys the window; its label is free again. False when there was none.
  virtual bool destroy_window(std::string_view label) = 0;

  virtual void set_invoke_handler(std::function<void(PageCall)> handler) = 0;
  // Called when a window's page starts loading (a fresh load or a reload).
  virtual void set_page_load_handler(std::function<void(Window&)> handler) = 0;
  virtual void set_window_event_handler(std::function<void(Window&, WindowEvent)> handler) = 0;

  // The mouse cursor in physical screen pixels; none when it cannot be read.
  virtual std::optional<Point> cursor_position() const = 0;
  // The monitor whose screen holds the physical point; none when no monitor does.
  virtual std::optional<Monitor> monitor_at(Point physical) const = 0;
  // Every monitor in the platform's order; empty when they cannot be listed.
  virtual std::vector<Monitor> monitors() const = 0;
  virtual std::optional<Monitor> primary_monitor() const = 0;
};

}  // namespace quorin::platform
