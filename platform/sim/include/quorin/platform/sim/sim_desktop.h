#pragma once
// The simulated desktop: windows, pages, page calls, events and dialogs held in memory, so the
// shell's start-up, its bridge and its commands run in tests without a display.
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "quorin/platform/desktop.h"

namespace quorin::platform::sim {

// What the simulated desktop offers; tests switch facilities off to see the shell cope.
struct SimConfig {
  bool tray_available{true};
  bool keyboard_observer_available{true};
  bool file_manager_available{true};
  bool another_copy_running{false};  // claim_single_instance answers false
  bool fail_create{false};           // create_desktop fails (no display)
  bool exit_when_idle{false};        // run() returns 0 once setup is done and nothing is queued
  Rect work_area{0, 0, 1920, 1040};
  // The monitors; none listed: one monitor of `work_area` at scale factor 1.
  std::vector<Monitor> monitors;
  std::optional<Point> cursor;
};

class SimWindow final : public Window {
 public:
  SimWindow(WindowSpec spec, std::string origin);

  const std::string& label() const override { return spec_.label; }
  std::optional<std::string> document_url() const override;
  void show(bool take_focus) override;
  void show_no_activate(bool show) override;
  void hide() override;
  bool visible() const override;
  void minimize() override;
  void unminimize() override;
  void maximize() override;
  void unmaximize() override;
  std::optional<bool> is_maximized() const override;
  void set_focus() override;
  void request_close() override;
  std::optional<Point> outer_position() const override;
  std::optional<Size> outer_size() const override;
  std::optional<Rect> monitor_work_area() const override;
  void move_to(Point position) override;
  void set_size(Size logical) override;
  void emit(std::string_view event, std::string_view payload_json) override;
  void evaluate_script(std::string script) override;

  // Test side.
  struct Emitted {
    std::string event;
    std::string payload;
  };
  const WindowSpec& spec() const { return spec_; }
  // Sets the document address as the web view would report it; none: it cannot tell.
  void set_document_url(std::optional<std::string> url);
  bool focused() const;
  bool minimized() const;
  bool close_requested() const;
  std::vector<Emitted> emitted() const;
  std::vector<std::string> scripts() const;
  void set_work_area(std::optional<Rect> area);

 private:
  mutable std::mutex m_;
  WindowSpec spec_;
  std::optional<std::string> url_;
  bool visible_{false}, focused_{false}, minimized_{false}, maximized_{false}, close_requested_{false};
  Point position_{100, 100};
  std::optional<Rect> work_area_;
  std::vector<Emitted> emitted_;
  std::vector<std::string> scripts_;
};

struct SimAnswer {
  bool ok{false};
  std::string value;  // the JSON value, or the failure text
};

class SimDesktop final : public Desktop {
 public:
  SimDesktop(DesktopOptions options, SimConfig config);
  ~SimDesktop() override;

  std::string_view asset_scheme() const override { return "quorin"; }
  std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowSpec& spec) override;
  std::shared_ptr<Window> window(std::string_view label) const override;
  void set_invoke_handler(std::function<void(PageCall)> handler) override;
  void set_page_load_handler(std::function<void(Window&)> handler) override;
  void set_window_event_handler(std::function<void(Window&, WindowEvent)> handler) override;
  void set_exit_request_handler(std::function<void()> handler) override;
  bool claim_single_instance(std::function<void()> on_second_copy) override;
  std::expected<int, std::string> run(std::function<std::expected<void, std::string>()> setup) override;
  void post(std::function<void()> task) override;
  void exit(int code) override;
  void message_dialog(std::string title, std::string text) override;
  std::expected<void, std::string> install_tray(std::string tooltip, std::function<void()> on_activate) override;
  std::expected<void, std::string> start_keyboard_observer(std::function<void(KeyEvent)> on_key) override;
  bool open_in_file_manager(const std::string& folder) override;
  std::optional<Point> cursor_position() const override;
  std::optional<Monitor> monitor_at(Point physical) const override;

  // Test side. Page calls and requests made here behave as the page's would.
  std::shared_ptr<SimWindow> sim_window(std::string_view label) const;
  // A page call from the window; on the UI thread when the loop runs, else on the caller's.
  std::future<SimAnswer> invoke(std::string_view label, std::string command, std::string args_json = "{}");
  // A request of the window's page to its origin: the hook when it claims it, else the assets.
  PageResponse request(std::string_view label, PageRequest request);
  void load_page(std::string_view label);
  void window_event(std::string_view label, WindowEvent event);
  void request_exit();
  void second_copy_started();
  void press_key(KeyEvent key);
  void set_cursor(std::optional<Point> cursor);
  void activate_tray();
  bool tray_installed() const;
  bool running() const;
  std::optional<int> exit_code() const;
  std::vector<std::pair<std::string, std::string>> dialogs() const;  // title, text
  std::vector<std::string> opened_folders() const;
  const DesktopOptions& options() const { return options_; }

 private:
  void run_on_ui(std::function<void()> task);
  DesktopOptions options_;
  SimConfig config_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::map<std::string, std::shared_ptr<SimWindow>, std::less<>> windows_;
  std::function<void(PageCall)> invoke_handler_;
  std::function<void(Window&)> page_load_handler_;
  std::function<void(Window&, WindowEvent)> window_event_handler_;
  std::function<void()> exit_request_handler_;
  std::function<void()> second_copy_handler_;
  std::function<void()> tray_activate_;
  std::function<void(KeyEvent)> key_handler_;
  std::vector<std::pair<std::string, std::string>> dialogs_;
  std::vector<std::string> opened_;
  std::optional<int> exit_code_;
  bool running_{false};
  bool tray_{false};
  std::thread::id ui_thread_;
};

// The platform side: error boxes and the desktop, both kept for the test to look at.
class SimPlatform final : public Platform {
 public:
  explicit SimPlatform(SimConfig config = {}) : config_(config) {}
  void error_box(std::string_view caption, std::string_view text) override;
  std::expected<std::unique_ptr<Desktop>, std::string> create_desktop(DesktopOptions options) override;

  std::vector<std::pair<std::string, std::string>> error_boxes() const;  // caption, text
  // The desktop made by create_desktop (owned by its caller); null before.
  SimDesktop* desktop() const { return desktop_.load(); }
  // Called with the desktop as soon as it is made, before its loop runs (tests drive it from here).
  std::function<void(SimDesktop&)> on_created;

 private:
  SimConfig config_;
  mutable std::mutex m_;
  std::vector<std::pair<std::string, std::string>> boxes_;
  std::atomic<SimDesktop*> desktop_{nullptr};
};

}  // namespace quorin::platform::sim
