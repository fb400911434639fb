#include "quorin/platform/sim/sim_windows.h"

#include <thread>

namespace quorin::platform::sim {

namespace {

// A page call's answer kept in a promise, first answer wins.
class PromiseAnswer final : public CallAnswer {
 public:
  std::future<SimAnswer> future() { return promise_.get_future(); }
  void ok(std::string json_value) override { set({true, std::move(json_value)}); }
  void fail(std::string text) override { set({false, std::move(text)}); }

 private:
  void set(SimAnswer a) {
    std::lock_guard lock(m_);
    if (done_) return;
    done_ = true;
    promise_.set_value(std::move(a));
  }
  std::mutex m_;
  bool done_{false};
  std::promise<SimAnswer> promise_;
};

}  // namespace

SimWindow::SimWindow(WindowSpec spec, std::string origin)
    : spec_(std::move(spec)), url_(origin + "/" + spec_.page), visible_(spec_.visible), focused_(spec_.take_focus) {}

std::optional<std::string> SimWindow::document_url() const {
  std::lock_guard lock(m_);
  return url_;
}
void SimWindow::show(bool take_focus) {
  std::lock_guard lock(m_);
  visible_ = true;
  if (take_focus) focused_ = true;
}
void SimWindow::show_no_activate(bool show) {
  std::lock_guard lock(m_);
  visible_ = show;
}
void SimWindow::hide() {
  std::lock_guard lock(m_);
  visible_ = false;
  focused_ = false;
}
bool SimWindow::visible() const {
  std::lock_guard lock(m_);
  return visible_;
}
void SimWindow::minimize() {
  std::lock_guard lock(m_);
  minimized_ = true;
}
void SimWindow::unminimize() {
  std::lock_guard lock(m_);
  minimized_ = false;
}
std::optional<bool> SimWindow::is_minimized() const {
  std::lock_guard lock(m_);
  return minimized_;
}
void SimWindow::set_always_on_top(bool on_top) {
  std::lock_guard lock(m_);
  spec_.always_on_top = on_top;
}
void SimWindow::set_background(Rgb colour) {
  std::lock_guard lock(m_);
  spec_.background = colour;
}
bool SimWindow::reload() {
  std::lock_guard lock(m_);
  ++reloads_;
  return true;
}
int SimWindow::reloads() const {
  std::lock_guard lock(m_);
  return reloads_;
}
std::optional<SurfaceProbe> SimWindow::probe_surface(const std::vector<PercentPoint>& points) const {
  std::lock_guard lock(m_);
  if (!surface_) return std::nullopt;
  auto probe = *surface_;
  probe.samples.resize(points.size());
  return probe;
}
void SimWindow::set_surface(std::optional<SurfaceProbe> probe) {
  std::lock_guard lock(m_);
  surface_ = std::move(probe);
}
void SimWindow::maximize() {
  std::lock_guard lock(m_);
  maximized_ = true;
}
void SimWindow::unmaximize() {
  std::lock_guard lock(m_);
  maximized_ = false;
}
void SimWindow::begin_drag() {
  std::lock_guard lock(m_);
  ++drags_;
}
int SimWindow::drags() const {
  std::lock_guard lock(m_);
  return drags_;
}
std::optional<bool> SimWindow::is_maximized() const {
  std::lock_guard lock(m_);
  return maximized_;
}
void SimWindow::set_focus() {
  std::lock_guard lock(m_);
  focused_ = true;
}
void SimWindow::request_close() {
  std::lock_guard lock(m_);
  close_requested_ = true;
}
std::optional<Point> SimWindow::outer_position() const {
  std::lock_guard lock(m_);
  return position_;
}
std::optional<Size> SimWindow::outer_size() const {
  std::lock_guard lock(m_);
  return spec_.size;
}
std::optional<Rect> SimWindow::monitor_work_area() const {
  std::lock_guard lock(m_);
  return work_area_;
}
void SimWindow::move_to(Point position) {
  std::lock_guard lock(m_);
  position_ = position;
}
void SimWindow::emit(std::string_view event, std::string_view payload_json) {
  std::lock_guard lock(m_);
  emitted_.push_back({std::string(event), std::string(payload_json)});
}
void SimWindow::evaluate_script(std::string script) {
  std::lock_guard lock(m_);
  scripts_.push_back(std::move(script));
}
void SimWindow::set_document_url(std::optional<std::string> url) {
  std::lock_guard lock(m_);
  url_ = std::move(url);
}
bool SimWindow::focused() const {
  std::lock_guard lock(m_);
  return focused_;
}
bool SimWindow::minimized() const {
  std::lock_guard lock(m_);
  return minimized_;
}
bool SimWindow::close_requested() const {
  std::lock_guard lock(m_);
  return close_requested_;
}
std::vector<SimWindow::Emitted> SimWindow::emitted() const {
  std::lock_guard lock(m_);
  return emitted_;
}
std::vector<std::string> SimWindow::scripts() const {
  std::lock_guard lock(m_);
  return scripts_;
}
void SimWindow::set_size(Size logical) {
  std::lock_guard lock(m_);
  spec_.size = logical;
}
void SimWindow::set_shape(std::optional<RoundedRect> logical) {
  std::lock_guard lock(m_);
  shape_ = logical;
}
std::optional<RoundedRect> SimWindow::shape() const {
  std::lock_guard lock(m_);
  return shape_;
}

void SimWindow::set_work_area(std::optional<Rect> area) {
  std::lock_guard lock(m_);
  work_area_ = area;
}

std::expected<std::shared_ptr<Window>, std::string> SimWindowHost::create_window(const WindowSpec& spec) {
  std::lock_guard lock(m_);
  if (windows_.contains(spec.label))
    return std::unexpected("a window with the label `" + spec.label + "` already exists");
  auto w = std::make_shared<SimWindow>(spec, "quorin://localhost");
  w->set_work_area(work_area_);
  windows_.emplace(spec.label, w);
  return w;
}

std::shared_ptr<Window> SimWindowHost::window(std::string_view label) const { return sim_window(label); }

bool SimWindowHost::destroy_window(std::string_view label) {
  std::lock_guard lock(m_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  windows_.erase(it);
  return true;
}

std::shared_ptr<SimWindow> SimWindowHost::sim_window(std::string_view label) const {
  std::lock_guard lock(m_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

void SimWindowHost::set_invoke_handler(std::function<void(PageCall)> handler) { invoke_handler_ = std::move(handler); }
void SimWindowHost::set_page_load_handler(std::function<void(Window&)> handler) {
  page_load_handler_ = std::move(handler);
}
void SimWindowHost::set_window_event_handler(std::function<void(Window&, WindowEvent)> handler) {
  window_event_handler_ = std::move(handler);
}

std::future<SimAnswer> SimWindowHost::invoke(std::string_view label, std::string command, std::string args_json) {
  auto answer = std::make_shared<PromiseAnswer>();
  auto future = answer->future();
  auto w = sim_window(label);
  if (!w) {
    answer->fail("no window `" + std::string(label) + "`");
    return future;
  }
  loop_.run_on_ui([this, w, answer, command = std::move(command), args = std::move(args_json)]() mutable {
    if (!invoke_handler_) return answer->fail("no invoke handler");
    invoke_handler_(PageCall{std::move(command), std::move(args), w, answer});
  });
  return future;
}

PageResponse SimWindowHost::request(std::string_view label, PageRequest request) {
  auto w = sim_window(label);
  if (w && w->spec().request_hook && w->spec().request_hook->claims(request.path)) {
    std::optional<PageResponse> served;
    // The hook runs on a thread of its own, as on the real desktop.
    std::thread([&] { served = w->spec().request_hook->serve(request); }).join();
    if (served) return std::move(*served);
  }
  return serve_asset(pages_, request.path);
}

void SimWindowHost::load_page(std::string_view label) {
  auto w = sim_window(label);
  if (!w) return;
  loop_.run_on_ui([this, w] {
    if (page_load_handler_) page_load_handler_(*w);
  });
}

void SimWindowHost::window_event(std::string_view label, WindowEvent event) {
  auto w = sim_window(label);
  if (!w) return;
  loop_.run_on_ui([this, w, event] {
    if (window_event_handler_)
      window_event_handler_(*w, event);
    else if (event == WindowEvent::close_requested)
      w->hide();
  });
}

std::optional<Point> SimWindowHost::cursor_position() const {
  std::lock_guard lock(m_);
  return cursor_;
}

std::optional<Monitor> SimWindowHost::monitor_at(Point p) const {
  for (const auto& m : monitors_) {
    const auto& a = m.work_area;
    if (p.x >= a.x && p.x < a.x + a.width && p.y >= a.y && p.y < a.y + a.height) return m;
  }
  return std::nullopt;
}

std::vector<Monitor> SimWindowHost::monitors() const { return monitors_; }

std::optional<Monitor> SimWindowHost::primary_monitor() const {
  if (monitors_.empty()) return std::nullopt;
  return monitors_.front();
}

void SimWindowHost::set_cursor(std::optional<Point> cursor) {
  std::lock_guard lock(m_);
  cursor_ = cursor;
}

}  // namespace quorin::platform::sim
