#pragma once
// The Linux desktop: one WebKit context for the program's pages, served on the "quorin" scheme
// from the embedded assets; a GTK window with its own web view per label.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "quorin/platform/desktop.h"

namespace quorin::platform::linux_desktop {

class KeyboardObserver;
class LinuxDesktop;

class LinuxWindow final : public Window {
 public:
  LinuxWindow(LinuxDesktop& desktop, WindowSpec spec, WebKitWebContext* context);
  ~LinuxWindow() override;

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

  const WindowSpec& spec() const { return spec_; }
  WebKitWebView* view() const { return view_; }
  void load();

 private:
  static void on_uri_changed(WebKitWebView*, GParamSpec*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_focus(GtkWidget*, GdkEventFocus*, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState*, gpointer self);

  LinuxDesktop& desktop_;
  WindowSpec spec_;
  GtkWidget* window_{nullptr};
  WebKitWebView* view_{nullptr};
  // Read from any thread without waiting for the loop.
  mutable std::mutex m_;
  std::optional<std::string> url_;
  bool maximized_{false};
  bool visible_{false};
  Point position_;
  Size size_;
  // Scripts asked for while a page loads run once it has loaded (loop thread only).
  bool loaded_{false};
  std::vector<std::string> pending_scripts_;
};

class LinuxDesktop final : public Desktop {
 public:
  explicit LinuxDesktop(DesktopOptions options);
  ~LinuxDesktop() override;

  std::string_view asset_scheme() const override { return "quorin"; }
  std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowSpec& spec) override;
  std::shared_ptr<Window> window(std::string_view label) const override;
  void set_invoke_handler(std::function<void(PageCall)> handler) override { invoke_ = std::move(handler); }
  void set_page_load_handler(std::function<void(Window&)> handler) override { page_load_ = std::move(handler); }
  void set_window_event_handler(std::function<void(Window&, WindowEvent)> handler) override {
    window_event_ = std::move(handler);
  }
  void set_exit_request_handler(std::function<void()> handler) override { exit_request_ = std::move(handler); }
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

  // From the windows, on the loop's thread.
  void page_call(LinuxWindow& window, PageCall call);
  void page_load_started(LinuxWindow& window);
  void window_event(LinuxWindow& window, WindowEvent event);
  std::shared_ptr<LinuxWindow> window_for_view(WebKitWebView* view) const;
  const DesktopOptions& options() const { return options_; }

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  void serve_asset(WebKitURISchemeRequest* request, std::string_view path) const;

  DesktopOptions options_;
  WebKitWebContext* context_{nullptr};
  GMainLoop* loop_{nullptr};
  GApplication* single_instance_{nullptr};
  std::function<void()> second_copy_;
  std::atomic<bool> exiting_{false};
  std::atomic<int> exit_code_{0};
  std::map<std::string, std::shared_ptr<LinuxWindow>, std::less<>> windows_;
  mutable std::mutex windows_m_;
  std::function<void(PageCall)> invoke_;
  std::function<void(Window&)> page_load_;
  std::function<void(Window&, WindowEvent)> window_event_;
  std::function<void()> exit_request_;
  std::function<void()> tray_activate_;
  void* tray_{nullptr};
  std::unique_ptr<KeyboardObserver> keyboard_;
};

// Answers a page call through the web view's reply, on the loop's thread.
void reply_to_page(WebKitScriptMessageReply* reply, JSCContext* context, bool ok, const std::string& text);

}  // namespace quorin::platform::linux_desktop
