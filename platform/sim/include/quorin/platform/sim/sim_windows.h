#pragma once
// Simulated windows: pages, page calls, requests and window events held in memory.
#include <future>
#include <map>
#include <mutex>
#include <vector>

#include "quorin/platform/sim/sim_loop.h"
#include "quorin/platform/window_host.h"

namespace quorin::platform::sim {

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
  void begin_drag() override;
  std::optional<bool> is_maximized() const override;
  std::optional<bool> is_minimized() const override;
  void set_always_on_top(bool on_top) override;
  void set_background(Rgb colour) override;
  bool reload() override;
  std::optional<SurfaceProbe> probe_surface(const std::vector<PercentPoint>& points) const override;
  void set_focus() override;
  void request_close() override;
  std::optional<Point> outer_position() const override;
  std::optional<Size> outer_size() const override;
  std::optional<Rect> monitor_work_area() const override;
  void move_to(Point position) override;
  void set_size(Size logical) override;
  void set_shape(std::optional<RoundedRect> logical) override;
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
  int drags() const;
  std::vector<Emitted> emitted() const;
  std::vector<std::string> scripts() const;
  void set_work_area(std::optional<Rect> area);
  int reloads() const;
  std::optional<RoundedRect> shape() const;
  // What probe_surface answers; none: the window has no native surface.
  void set_surface(std::optional<SurfaceProbe> probe);

 private:
  mutable std::mutex m_;
  WindowSpec spec_;
  std::optional<std::string> url_;
  bool visible_{false}, focused_{false}, minimized_{false}, maximized_{false}, close_requested_{false};
  int drags_{0};
  int reloads_{0};
  std::optional<SurfaceProbe> surface_;
  Point position_{100, 100};
  std::optional<Rect> work_area_;
  std::optional<RoundedRect> shape_;
  std::vector<Emitted> emitted_;
  std::vector<std::string> scripts_;
};

struct SimAnswer {
  bool ok{false};
  std::string value;  // the JSON value, or the failure text
};

class SimWindowHost final : public WindowHost {
 public:
  SimWindowHost(SimLoop& loop, PageSource pages, Rect work_area, std::vector<Monitor> monitors = {},
                std::optional<Point> cursor = std::nullopt)
      : loop_(loop), pages_(std::move(pages)), work_area_(work_area), monitors_(std::move(monitors)), cursor_(cursor) {
    // None listed: one monitor of the work area at scale factor 1.
    if (monitors_.empty()) monitors_.push_back({work_area_, 1.0});
  }

  std::string_view asset_scheme() const override { return "quorin"; }
  std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowSpec& spec) override;
  std::shared_ptr<Window> window(std::string_view label) const override;
  bool destroy_window(std::string_view label) override;
  void set_invoke_handler(std::function<void(PageCall)> handler) override;
  void set_page_load_handler(std::function<void(Window&)> handler) override;
  void set_window_event_handler(std::function<void(Window&, WindowEvent)> handler) override;
  std::optional<Point> cursor_position() const override;
  std::optional<Monitor> monitor_at(Point physical) const override;
  std::vector<Monitor> monitors() const override;
  std::optional<Monitor> primary_monitor() const override;

  // Test side. Page calls and requests made here behave as the page's would.
  std::shared_ptr<SimWindow> sim_window(std::string_view label) const;
  // A page call from the window; on the UI thread when the loop runs, else on the caller's.
  std::future<SimAnswer> invoke(std::string_view label, std::string command, std::string args_json = "{}");
  // A request of the window's page to its origin: the hook when it claims it, else the assets.
  PageResponse request(std::string_view label, PageRequest request);
  void load_page(std::string_view label);
  void window_event(std::string_view label, WindowEvent event);
  void set_cursor(std::optional<Point> cursor);

 private:
  SimLoop& loop_;
  const PageSource pages_;
  const Rect work_area_;
  std::vector<Monitor> monitors_;
  mutable std::mutex m_;
  std::optional<Point> cursor_;
  std::map<std::string, std::shared_ptr<SimWindow>, std::less<>> windows_;
  std::function<void(PageCall)> invoke_handler_;
  std::function<void(Window&)> page_load_handler_;
  std::function<void(Window&, WindowEvent)> window_event_handler_;
};

}  // namespace quorin::platform::sim
