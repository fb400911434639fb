#include "quorin/platform/sim/sim_desktop.h"

#include <cstdio>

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
void SimWindow::maximize() {
  std::lock_guard lock(m_);
  maximized_ = true;
}
void SimWindow::unmaximize() {
  std::lock_guard lock(m_);
  maximized_ = false;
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
void SimWindow::set_size(Size logical) {
  std::lock_guard lock(m_);
  spec_.size = logical;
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
void SimWindow::set_work_area(std::optional<Rect> area) {
  std::lock_guard lock(m_);
  work_area_ = area;
}

SimDesktop::SimDesktop(DesktopOptions options, SimConfig config) : options_(std::move(options)), config_(config) {}

SimDesktop::~SimDesktop() = default;

std::expected<std::shared_ptr<Window>, std::string> SimDesktop::create_window(const WindowSpec& spec) {
  std::lock_guard lock(m_);
  if (windows_.contains(spec.label)) return std::unexpected("a window with the label `" + spec.label + "` already exists");
  auto w = std::make_shared<SimWindow>(spec, "quorin://localhost");
  w->set_work_area(config_.work_area);
  windows_.emplace(spec.label, w);
  return w;
}

std::shared_ptr<Window> SimDesktop::window(std::string_view label) const { return sim_window(label); }

std::shared_ptr<SimWindow> SimDesktop::sim_window(std::string_view label) const {
  std::lock_guard lock(m_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

void SimDesktop::set_invoke_handler(std::function<void(PageCall)> handler) { invoke_handler_ = std::move(handler); }
void SimDesktop::set_page_load_handler(std::function<void(Window&)> handler) { page_load_handler_ = std::move(handler); }
void SimDesktop::set_window_event_handler(std::function<void(Window&, WindowEvent)> handler) {
  window_event_handler_ = std::move(handler);
}
void SimDesktop::set_exit_request_handler(std::function<void()> handler) { exit_request_handler_ = std::move(handler); }

bool SimDesktop::claim_single_instance(std::function<void()> on_second_copy) {
  if (config_.another_copy_running) return false;
  second_copy_handler_ = std::move(on_second_copy);
  return true;
}

std::expected<int, std::string> SimDesktop::run(std::function<std::expected<void, std::string>()> setup) {
  {
    std::lock_guard lock(m_);
    ui_thread_ = std::this_thread::get_id();
    running_ = true;
  }
  auto done = [&] {
    std::lock_guard lock(m_);
    running_ = false;
  };
  if (auto r = setup(); !r) {
    done();
    return std::unexpected(r.error());
  }
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(m_);
      cv_.wait(lock, [&] { return exit_code_ || !queue_.empty() || config_.exit_when_idle; });
      if (exit_code_) break;
      if (queue_.empty()) {
        exit_code_ = 0;  // idle, and asked to end when idle
        break;
      }
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
  done();
  return *exit_code_;
}

void SimDesktop::post(std::function<void()> task) {
  {
    std::lock_guard lock(m_);
    queue_.push_back(std::move(task));
  }
  cv_.notify_all();
}

void SimDesktop::exit(int code) {
  {
    std::lock_guard lock(m_);
    if (!exit_code_) exit_code_ = code;
  }
  cv_.notify_all();
}

void SimDesktop::message_dialog(std::string title, std::string text) {
  std::lock_guard lock(m_);
  dialogs_.emplace_back(std::move(title), std::move(text));
}

std::expected<void, std::string> SimDesktop::install_tray(std::string, std::function<void()> on_activate) {
  if (!config_.tray_available) return std::unexpected("No tray host is running.");
  std::lock_guard lock(m_);
  tray_ = true;
  tray_activate_ = std::move(on_activate);
  return {};
}

std::expected<void, std::string> SimDesktop::start_keyboard_observer(std::function<void(KeyEvent)> on_key) {
  if (!config_.keyboard_observer_available) return std::unexpected("The display offers no key observation.");
  std::lock_guard lock(m_);
  key_handler_ = std::move(on_key);
  return {};
}

bool SimDesktop::open_in_file_manager(const std::string& folder) {
  std::lock_guard lock(m_);
  opened_.push_back(folder);
  return config_.file_manager_available;
}

std::optional<Point> SimDesktop::cursor_position() const {
  std::lock_guard lock(m_);
  return config_.cursor;
}

std::optional<Monitor> SimDesktop::monitor_at(Point p) const {
  std::lock_guard lock(m_);
  auto monitors = config_.monitors;
  if (monitors.empty()) monitors.push_back({config_.work_area, 1.0});
  for (const auto& m : monitors) {
    const auto& a = m.work_area;
    if (p.x >= a.x && p.x < a.x + a.width && p.y >= a.y && p.y < a.y + a.height) return m;
  }
  return std::nullopt;
}

void SimDesktop::set_cursor(std::optional<Point> cursor) {
  std::lock_guard lock(m_);
  config_.cursor = cursor;
}

void SimDesktop::run_on_ui(std::function<void()> task) {
  bool post_it;
  {
    std::lock_guard lock(m_);
    post_it = running_ && std::this_thread::get_id() != ui_thread_;
  }
  if (post_it) post(std::move(task));
  else task();
}

std::future<SimAnswer> SimDesktop::invoke(std::string_view label, std::string command, std::string args_json) {
  auto answer = std::make_shared<PromiseAnswer>();
  auto future = answer->future();
  auto w = sim_window(label);
  if (!w) {
    answer->fail("no window `" + std::string(label) + "`");
    return future;
  }
  run_on_ui([this, w, answer, command = std::move(command), args = std::move(args_json)]() mutable {
    if (!invoke_handler_) return answer->fail("no invoke handler");
    invoke_handler_(PageCall{std::move(command), std::move(args), w, answer});
  });
  return future;
}

PageResponse SimDesktop::request(std::string_view label, PageRequest request) {
  auto w = sim_window(label);
  if (w && w->spec().request_hook && w->spec().request_hook->claims(request.path)) {
    std::optional<PageResponse> served;
    // The hook runs on a thread of its own, as on the real desktop.
    std::thread([&] { served = w->spec().request_hook->serve(request); }).join();
    if (served) return std::move(*served);
  }
  std::string path = request.path.empty() || request.path == "/" ? "/index.html" : request.path;
  auto asset = options_.pages.find ? options_.pages.find(path) : std::nullopt;
  if (!asset) return PageResponse{404, {}, {}};
  PageResponse r{200, {{"Content-Type", asset->content_type}}, std::move(asset->bytes)};
  if (!options_.pages.content_security_policy.empty())
    r.headers.push_back({"Content-Security-Policy", options_.pages.content_security_policy});
  return r;
}

void SimDesktop::load_page(std::string_view label) {
  auto w = sim_window(label);
  if (!w) return;
  run_on_ui([this, w] {
    if (page_load_handler_) page_load_handler_(*w);
  });
}

void SimDesktop::window_event(std::string_view label, WindowEvent event) {
  auto w = sim_window(label);
  if (!w) return;
  run_on_ui([this, w, event] {
    if (window_event_handler_) window_event_handler_(*w, event);
    else if (event == WindowEvent::close_requested) w->hide();
  });
}

void SimDesktop::request_exit() {
  run_on_ui([this] {
    if (exit_request_handler_) exit_request_handler_();
    else exit(0);
  });
}

void SimDesktop::second_copy_started() {
  run_on_ui([this] {
    if (second_copy_handler_) second_copy_handler_();
  });
}

void SimDesktop::press_key(KeyEvent key) {
  std::function<void(KeyEvent)> handler;
  {
    std::lock_guard lock(m_);
    handler = key_handler_;
  }
  if (handler) handler(key);
}

void SimDesktop::activate_tray() {
  run_on_ui([this] {
    if (tray_activate_) tray_activate_();
  });
}

bool SimDesktop::tray_installed() const {
  std::lock_guard lock(m_);
  return tray_;
}
bool SimDesktop::running() const {
  std::lock_guard lock(m_);
  return running_;
}
std::optional<int> SimDesktop::exit_code() const {
  std::lock_guard lock(m_);
  return exit_code_;
}
std::vector<std::pair<std::string, std::string>> SimDesktop::dialogs() const {
  std::lock_guard lock(m_);
  return dialogs_;
}
std::vector<std::string> SimDesktop::opened_folders() const {
  std::lock_guard lock(m_);
  return opened_;
}

void SimPlatform::error_box(std::string_view caption, std::string_view text) {
  std::lock_guard lock(m_);
  boxes_.emplace_back(std::string(caption), std::string(text));
}

std::expected<std::unique_ptr<Desktop>, std::string> SimPlatform::create_desktop(DesktopOptions options) {
  if (config_.fail_create) return std::unexpected("cannot open display");
  auto desktop = std::make_unique<SimDesktop>(std::move(options), config_);
  desktop_ = desktop.get();
  if (on_created) on_created(*desktop);
  return desktop;
}

std::vector<std::pair<std::string, std::string>> SimPlatform::error_boxes() const {
  std::lock_guard lock(m_);
  return boxes_;
}

}  // namespace quorin::platform::sim
