#include "linux_desktop.h"

#include <glib-unix.h>

#include <csignal>
#include <thread>
#include <utility>

#include "keyboard_observer.h"
#include "main_thread.h"

namespace quorin::platform::linux_desktop {

namespace {

// The pages' side of the bridge, added to every page before its own scripts.
constexpr const char* kBridgeScript = R"JS((() => {
  if (window.__QUORIN__) return;
  const listeners = new Map();
  const bridge = {
    invoke(command, args) {
      const message = { command: String(command), args: JSON.stringify(args === undefined ? {} : args) };
      return window.webkit.messageHandlers.invoke.postMessage(message).then((reply) => {
        if (reply && reply.ok) return reply.value;
        throw reply ? reply.error : 'The shell did not answer.';
      });
    },
    listen(event, listener) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(listener);
      return () => listeners.get(event).delete(listener);
    },
  };
  Object.defineProperty(window, '__QUORIN__', { value: Object.freeze(bridge) });
  Object.defineProperty(window, '__QUORIN_EMIT__', {
    value: (event, payload) => {
      for (const listener of listeners.get(event) || []) {
        try { listener(payload); } catch (error) { console.error(error); }
      }
    },
  });
})();)JS";

std::string js_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Holds the page's reply and the script context its values belong to until the one answer.
class ReplyAnswer final : public CallAnswer {
 public:
  ReplyAnswer(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~ReplyAnswer() override {
    // Never answered: the page learns that instead of waiting forever.
    send(false, "The shell did not answer.");
    run_on_main([c = context_] { g_object_unref(c); });
  }
  void ok(std::string json_value) override { send(true, std::move(json_value)); }
  void fail(std::string text) override { send(false, std::move(text)); }

 private:
  void send(bool ok, std::string text) {
    auto* r = reply_.exchange(nullptr);
    if (!r) return;
    g_object_ref(context_);
    run_on_main([r, c = context_, ok, text = std::move(text)] {
      reply_to_page(r, c, ok, text);
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }
  std::atomic<WebKitScriptMessageReply*> reply_;
  JSCContext* context_;
};

std::string read_stream(GInputStream* stream) {
  std::string out;
  if (!stream) return out;
  char buffer[65536];
  for (;;) {
    gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

void finish_request(WebKitURISchemeRequest* request, const PageResponse& response) {
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
  webkit_uri_scheme_response_set_status(answer, response.status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& h : response.headers) {
    if (g_ascii_strcasecmp(h.name.c_str(), "content-type") == 0)
      webkit_uri_scheme_response_set_content_type(answer, h.value.c_str());
    soup_message_headers_append(headers, h.name.c_str(), h.value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(answer, headers);
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void reply_to_page(WebKitScriptMessageReply* reply, JSCContext* context, bool ok, const std::string& text) {
  JSCValue* object = jsc_value_new_object(context, nullptr, nullptr);
  JSCValue* flag = jsc_value_new_boolean(context, ok);
  jsc_value_object_set_property(object, "ok", flag);
  JSCValue* value = ok ? jsc_value_new_from_json(context, text.c_str()) : jsc_value_new_string(context, text.c_str());
  jsc_value_object_set_property(object, ok ? "value" : "error", value);
  webkit_script_message_reply_return_value(reply, object);
  g_object_unref(value);
  g_object_unref(flag);
  g_object_unref(object);
}

LinuxWindow::LinuxWindow(LinuxDesktop& desktop, WindowSpec spec, WebKitWebContext* context)
    : desktop_(desktop), spec_(std::move(spec)) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "invoke", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::invoke", G_CALLBACK(on_script_message), this);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                       nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The pages are light; painting them without the GPU keeps the graphics stack out of the process.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view_, "notify::uri", G_CALLBACK(on_uri_changed), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(window_);
  gtk_window_set_title(GTK_WINDOW(window_), spec_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), spec_.size.width, spec_.size.height);
  if (spec_.min_size.width > 0) gtk_widget_set_size_request(window_, spec_.min_size.width, spec_.min_size.height);
  gtk_window_set_decorated(GTK_WINDOW(window_), spec_.decorations);
  gtk_window_set_resizable(GTK_WINDOW(window_), spec_.resizable);
  gtk_window_set_keep_above(GTK_WINDOW(window_), spec_.always_on_top);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), spec_.skip_taskbar);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
  size_ = spec_.size;
}

LinuxWindow::~LinuxWindow() {
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), this);
    gtk_widget_destroy(window_);
    g_object_unref(window_);
  }
}

void LinuxWindow::load() {
  std::string uri = "quorin://localhost/" + spec_.page;
  webkit_web_view_load_uri(view_, uri.c_str());
  if (spec_.visible) show(spec_.take_focus);
}

std::optional<std::string> LinuxWindow::document_url() const {
  std::lock_guard lock(m_);
  return url_;
}

void LinuxWindow::show(bool take_focus) {
  run_on_main([this, take_focus] {
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), take_focus);
    gtk_widget_show(window_);
    if (take_focus) gtk_window_present(GTK_WINDOW(window_));
    std::lock_guard lock(m_);
    visible_ = true;
  });
}

void LinuxWindow::show_no_activate(bool show) {
  if (!show) return hide();
  run_on_main([this] {
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), FALSE);
    gtk_widget_show(window_);
    std::lock_guard lock(m_);
    visible_ = true;
  });
}

void LinuxWindow::hide() {
  run_on_main([this] {
    gtk_widget_hide(window_);
    std::lock_guard lock(m_);
    visible_ = false;
  });
}

bool LinuxWindow::visible() const {
  std::lock_guard lock(m_);
  return visible_;
}

void LinuxWindow::minimize() {
  run_on_main([this] { gtk_window_iconify(GTK_WINDOW(window_)); });
}
void LinuxWindow::unminimize() {
  run_on_main([this] { gtk_window_deiconify(GTK_WINDOW(window_)); });
}
void LinuxWindow::maximize() {
  run_on_main([this] { gtk_window_maximize(GTK_WINDOW(window_)); });
}
void LinuxWindow::unmaximize() {
  run_on_main([this] { gtk_window_unmaximize(GTK_WINDOW(window_)); });
}
std::optional<bool> LinuxWindow::is_maximized() const {
  std::lock_guard lock(m_);
  return maximized_;
}
void LinuxWindow::set_focus() {
  run_on_main([this] { gtk_window_present(GTK_WINDOW(window_)); });
}
void LinuxWindow::request_close() {
  run_on_main([this] { desktop_.window_event(*this, WindowEvent::close_requested); });
}

std::optional<Point> LinuxWindow::outer_position() const {
  std::lock_guard lock(m_);
  return position_;
}

std::optional<Size> LinuxWindow::outer_size() const {
  return ask_main<Size>([this] {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    int scale = gtk_widget_get_scale_factor(window_);
    return Size{w * scale, h * scale};
  });
}

std::optional<Rect> LinuxWindow::monitor_work_area() const {
  auto area = ask_main<std::optional<Rect>>([this]() -> std::optional<Rect> {
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkWindow* gdk = gtk_widget_get_window(window_);
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    GdkRectangle r;
    gdk_monitor_get_workarea(monitor, &r);
    int scale = gdk_monitor_get_scale_factor(monitor);
    return Rect{r.x * scale, r.y * scale, r.width * scale, r.height * scale};
  });
  return area ? *area : std::nullopt;
}

void LinuxWindow::move_to(Point position) {
  run_on_main([this, position] {
    int scale = gtk_widget_get_scale_factor(window_);
    gtk_window_move(GTK_WINDOW(window_), position.x / scale, position.y / scale);
  });
}

void LinuxWindow::set_size(Size logical) {
  run_on_main([this, logical] {
    // A window that is not resizable keeps its requested size, so both are set.
    gtk_widget_set_size_request(window_, logical.width, logical.height);
    gtk_window_resize(GTK_WINDOW(window_), logical.width, logical.height);
  });
}

void LinuxWindow::emit(std::string_view event, std::string_view payload_json) {
  evaluate_script("window.__QUORIN_EMIT__ && window.__QUORIN_EMIT__(" + js_string(event) + "," +
                  std::string(payload_json) + ");");
}

void LinuxWindow::evaluate_script(std::string script) {
  run_on_main([this, script = std::move(script)] {
    if (!loaded_) return pending_scripts_.push_back(script);
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

void LinuxWindow::on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer self) {
  auto* w = static_cast<LinuxWindow*>(self);
  const char* uri = webkit_web_view_get_uri(view);
  std::lock_guard lock(w->m_);
  w->url_ = uri ? std::optional<std::string>(uri) : std::nullopt;
}

void LinuxWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* w = static_cast<LinuxWindow*>(self);
  if (event == WEBKIT_LOAD_STARTED) {
    w->loaded_ = false;
    w->desktop_.page_load_started(*w);
  } else if (event == WEBKIT_LOAD_FINISHED) {
    w->loaded_ = true;
    for (auto& script : std::exchange(w->pending_scripts_, {})) w->evaluate_script(std::move(script));
  }
}

gboolean LinuxWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                       gpointer self) {
  auto* w = static_cast<LinuxWindow*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (w->spec_.allow_navigation && !w->spec_.allow_navigation(uri ? uri : "")) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

gboolean LinuxWindow::on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                        gpointer self) {
  auto* w = static_cast<LinuxWindow*>(self);
  auto answer = std::make_shared<ReplyAnswer>(reply, jsc_value_get_context(message));
  auto text = [&](const char* key) {
    std::string out;
    if (!jsc_value_is_object(message)) return out;
    JSCValue* v = jsc_value_object_get_property(message, key);
    if (v && jsc_value_is_string(v)) {
      char* s = jsc_value_to_string(v);
      out = s;
      g_free(s);
    }
    if (v) g_object_unref(v);
    return out;
  };
  PageCall call{text("command"), text("args"), w->desktop_.window_for_view(w->view_), answer};
  w->desktop_.page_call(*w, std::move(call));
  return TRUE;
}

gboolean LinuxWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<LinuxWindow*>(self);
  w->desktop_.window_event(*w, WindowEvent::close_requested);
  return TRUE;  // the shell decides; the window is never destroyed here
}

gboolean LinuxWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto* w = static_cast<LinuxWindow*>(self);
  int scale = gtk_widget_get_scale_factor(w->window_);
  Point position{event->x * scale, event->y * scale};
  Size size{event->width * scale, event->height * scale};
  bool moved, resized;
  {
    std::lock_guard lock(w->m_);
    moved = position.x != w->position_.x || position.y != w->position_.y;
    resized = size.width != w->size_.width || size.height != w->size_.height;
    w->position_ = position;
    w->size_ = size;
  }
  if (moved) w->desktop_.window_event(*w, WindowEvent::moved);
  if (resized) w->desktop_.window_event(*w, WindowEvent::resized);
  return FALSE;
}

gboolean LinuxWindow::on_focus(GtkWidget*, GdkEventFocus* event, gpointer self) {
  auto* w = static_cast<LinuxWindow*>(self);
  w->desktop_.window_event(*w, event->in ? WindowEvent::focus_gained : WindowEvent::focus_lost);
  return FALSE;
}

gboolean LinuxWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* w = static_cast<LinuxWindow*>(self);
  std::lock_guard lock(w->m_);
  w->maximized_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return FALSE;
}

LinuxDesktop::LinuxDesktop(DesktopOptions options) : options_(std::move(options)) {
  std::string cache = options_.web_data_dir + "/cache";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", options_.web_data_dir.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context_, "quorin", on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, "quorin");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quorin");
}

LinuxDesktop::~LinuxDesktop() {
  keyboard_.reset();
  {
    std::lock_guard lock(windows_m_);
    windows_.clear();
  }
  if (tray_) g_object_unref(tray_);
  if (single_instance_) g_object_unref(single_instance_);
  if (context_) g_object_unref(context_);
  if (loop_) g_main_loop_unref(loop_);
}

std::expected<std::shared_ptr<Window>, std::string> LinuxDesktop::create_window(const WindowSpec& spec) {
  if (!on_main_thread()) return std::unexpected("windows are created on the main thread");
  std::lock_guard lock(windows_m_);
  if (windows_.contains(spec.label)) return std::unexpected("a window with the label `" + spec.label + "` already exists");
  auto window = std::make_shared<LinuxWindow>(*this, spec, context_);
  windows_.emplace(spec.label, window);
  window->load();
  return window;
}

std::shared_ptr<Window> LinuxDesktop::window(std::string_view label) const {
  std::lock_guard lock(windows_m_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::shared_ptr<LinuxWindow> LinuxDesktop::window_for_view(WebKitWebView* view) const {
  std::lock_guard lock(windows_m_);
  for (const auto& [label, w] : windows_)
    if (w->view() == view) return w;
  return nullptr;
}

void LinuxDesktop::page_call(LinuxWindow&, PageCall call) {
  if (!call.window || !invoke_) return call.answer->fail("Untrusted document.");
  invoke_(std::move(call));
}

void LinuxDesktop::page_load_started(LinuxWindow& window) {
  if (page_load_) page_load_(window);
}

void LinuxDesktop::window_event(LinuxWindow& window, WindowEvent event) {
  if (window_event_) window_event_(window, event);
  else if (event == WindowEvent::close_requested) window.hide();
}

void LinuxDesktop::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* desktop = static_cast<LinuxDesktop*>(self);
  std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
  auto window = desktop->window_for_view(webkit_uri_scheme_request_get_web_view(request));
  const auto& hook = window ? window->spec().request_hook : std::nullopt;
  if (!hook || !hook->claims(path)) return desktop->serve_asset(request, path);

  PageRequest page;
  page.method = webkit_uri_scheme_request_get_http_method(request) ? webkit_uri_scheme_request_get_http_method(request) : "GET";
  page.uri = webkit_uri_scheme_request_get_uri(request);
  page.path = path;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter it;
    const char *name, *value;
    soup_message_headers_iter_init(&it, headers);
    while (soup_message_headers_iter_next(&it, &name, &value)) page.headers.push_back({name, value});
  }
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  page.body = read_stream(body);
  if (body) g_object_unref(body);

  // The hook may block on the service: it runs on a thread of its own and answers on the loop.
  g_object_ref(request);
  std::thread([desktop, request, serve = hook->serve, page = std::move(page)]() mutable {
    std::string path = page.path;
    std::optional<PageResponse> answer;
    try {
      answer = serve(std::move(page));
    } catch (...) {
      answer = PageResponse{503, {}, "Backend unavailable."};
    }
    run_on_main([desktop, request, answer = std::move(answer), path] {
      if (answer) finish_request(request, *answer);
      else desktop->serve_asset(request, path);
      g_object_unref(request);
    });
  }).detach();
}

void LinuxDesktop::serve_asset(WebKitURISchemeRequest* request, std::string_view path) const {
  std::string key = path.empty() || path == "/" ? "/index.html" : std::string(path);
  auto asset = options_.pages.find ? options_.pages.find(key) : std::nullopt;
  if (!asset) return finish_request(request, PageResponse{404, {}, {}});
  PageResponse response{200, {{"Content-Type", asset->content_type}, {"Cache-Control", "no-cache"}}, std::move(asset->bytes)};
  if (!options_.pages.content_security_policy.empty())
    response.headers.push_back({"Content-Security-Policy", options_.pages.content_security_policy});
  finish_request(request, response);
}

bool LinuxDesktop::claim_single_instance(std::function<void()> on_second_copy) {
  second_copy_ = std::move(on_second_copy);
  single_instance_ = g_application_new(options_.application_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(single_instance_, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                     auto* d = static_cast<LinuxDesktop*>(self);
                     if (d->second_copy_) d->second_copy_();
                   }),
                   this);
  GError* error = nullptr;
  // Without a session bus there is nobody to ask: this copy goes on alone.
  if (!g_application_register(single_instance_, nullptr, &error)) {
    g_clear_error(&error);
    return true;
  }
  if (!g_application_get_is_remote(single_instance_)) return true;
  g_application_activate(single_instance_);
  if (GDBusConnection* bus = g_application_get_dbus_connection(single_instance_))
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  return false;
}

std::expected<int, std::string> LinuxDesktop::run(std::function<std::expected<void, std::string>()> setup) {
  loop_ = g_main_loop_new(nullptr, FALSE);
  auto on_signal = +[](gpointer self) -> gboolean {
    auto* d = static_cast<LinuxDesktop*>(self);
    if (d->exit_request_) d->exit_request_();
    else d->exit(0);
    return G_SOURCE_CONTINUE;
  };
  guint sources[] = {g_unix_signal_add(SIGTERM, on_signal, this), g_unix_signal_add(SIGINT, on_signal, this),
                     g_unix_signal_add(SIGHUP, on_signal, this)};
  // This thread owns the loop's context from here on, so GTK work from setup runs in place.
  g_main_context_acquire(g_main_context_default());
  auto result = setup();
  if (result && !exiting_.load()) g_main_loop_run(loop_);
  g_main_context_release(g_main_context_default());
  for (auto id : sources) g_source_remove(id);
  if (!result) return std::unexpected(result.error());
  return exit_code_.load();
}

void LinuxDesktop::post(std::function<void()> task) { queue_on_main(std::move(task)); }

void LinuxDesktop::exit(int code) {
  if (exiting_.exchange(true)) return;
  exit_code_ = code;
  run_on_main([this] {
    if (loop_) g_main_loop_quit(loop_);
  });
}

void LinuxDesktop::message_dialog(std::string title, std::string text) {
  run_on_main([title = std::move(title), text = std::move(text)] {
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
  });
}

std::expected<void, std::string> LinuxDesktop::start_keyboard_observer(std::function<void(KeyEvent)> on_key) {
  if (keyboard_) return std::unexpected("Keyboard observer already started.");
  auto observer = KeyboardObserver::start(std::move(on_key));
  if (!observer) return std::unexpected(observer.error());
  keyboard_ = std::move(*observer);
  return {};
}

bool LinuxDesktop::open_in_file_manager(const std::string& folder) {
  GFile* file = g_file_new_for_path(folder.c_str());
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  GError* error = nullptr;
  bool ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_clear_error(&error);
  g_free(uri);
  return ok;
}

// GDK speaks logical pixels, one scale factor per monitor; the program speaks physical ones.
std::optional<Point> LinuxDesktop::cursor_position() const {
  auto at = ask_main<std::optional<Point>>([]() -> std::optional<Point> {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::nullopt;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
    return Point{x * scale, y * scale};
  });
  return at ? *at : std::nullopt;
}

std::optional<Monitor> LinuxDesktop::monitor_at(Point p) const {
  auto found = ask_main<std::optional<Monitor>>([p]() -> std::optional<Monitor> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      int scale = gdk_monitor_get_scale_factor(monitor);
      GdkRectangle g, w;
      gdk_monitor_get_geometry(monitor, &g);
      if (p.x < g.x * scale || p.x >= (g.x + g.width) * scale || p.y < g.y * scale || p.y >= (g.y + g.height) * scale)
        continue;
      gdk_monitor_get_workarea(monitor, &w);
      return Monitor{Rect{w.x * scale, w.y * scale, w.width * scale, w.height * scale}, static_cast<double>(scale)};
    }
    return std::nullopt;
  });
  return found ? *found : std::nullopt;
}


}  // namespace quorin::platform::linux_desktop
