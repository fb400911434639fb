#include "gtk/window.h"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <gtk-layer-shell/gtk-layer-shell.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

#include "gtk/monitors.h"
#include "gtk/render_node.h"
#include "gtk/window_host.h"
#include "shared/main_thread.h"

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

// WebKit hands the wheel to the page of the first view only: a view that shares its web process
// gets scroll events from GTK but its page never sees them. The shell passes them on as the
// engine would: a wheel event at the point, then, unless a handler cancels it, a scroll of the
// nearest box under the point that can move that way.
constexpr const char* kWheelScript = R"JS(((x, y, dx, dy) => {
  const target = document.elementFromPoint(x, y) ?? document.documentElement;
  const wheel = new WheelEvent('wheel', { deltaX: dx, deltaY: dy, clientX: x, clientY: y, bubbles: true, cancelable: true, composed: true });
  if (!target.dispatchEvent(wheel)) return;
  for (let n = target; n; n = n.parentElement) {
    const style = getComputedStyle(n);
    const movesY = dy !== 0 && /(auto|scroll)/.test(style.overflowY) && n.scrollHeight > n.clientHeight;
    const movesX = dx !== 0 && /(auto|scroll)/.test(style.overflowX) && n.scrollWidth > n.clientWidth;
    if (movesY || movesX) return n.scrollBy({ left: dx, top: dy });
  }
  document.scrollingElement?.scrollBy({ left: dx, top: dy });
}))JS";

// WebKitGTK cannot hand a request body that holds a Blob (a bare Blob or File, or one inside a
// FormData) to a URI-scheme handler: webkit_uri_scheme_request_get_http_body dereferences a null
// pointer while it resolves the blob reference, whatever the blob's size, and the program dies.
// Pages therefore send such a body to the program as the bytes it stands for.
constexpr const char* kBlobBodyScript = R"JS((() => {
  const send = window.fetch;
  const holdsBlob = (body) =>
    body instanceof Blob || (body instanceof FormData && [...body.values()].some((value) => value instanceof Blob));
  const crlf = (text) => text.replace(/\r\n|\r|\n/g, '\r\n');
  const quoted = (text) => text.replace(/\n/g, '%0A').replace(/\r/g, '%0D').replace(/"/g, '%22');
  // The body and the content type that fetch would have sent.
  const bytesOf = async (body) => {
    if (body instanceof Blob) return { bytes: new Uint8Array(await body.arrayBuffer()), type: body.type };
    const boundary = '----QuorinFormBoundary' + crypto.randomUUID().replace(/-/g, '');
    const encoder = new TextEncoder();
    const parts = [];
    for (const [name, value] of body.entries()) {
      const head = '--' + boundary + '\r\nContent-Disposition: form-data; name="' + quoted(crlf(name)) + '"';
      if (value instanceof Blob) {
        parts.push(encoder.encode(head + '; filename="' + quoted(value.name) + '"\r\nContent-Type: ' +
                                  (value.type || 'application/octet-stream') + '\r\n\r\n'));
        parts.push(new Uint8Array(await value.arrayBuffer()), encoder.encode('\r\n'));
      } else {
        parts.push(encoder.encode(head + '\r\n\r\n' + crlf(value) + '\r\n'));
      }
    }
    parts.push(encoder.encode('--' + boundary + '--\r\n'));
    const bytes = new Uint8Array(parts.reduce((total, part) => total + part.length, 0));
    let at = 0;
    for (const part of parts) {
      bytes.set(part, at);
      at += part.length;
    }
    return { bytes, type: 'multipart/form-data; boundary=' + boundary };
  };
  window.fetch = function fetch(input, init) {
    if (!init || !holdsBlob(init.body)) return send.call(window, input, init);
    return bytesOf(init.body).then(({ bytes, type }) => {
      const headers = new Headers(init.headers || (input instanceof Request ? input.headers : undefined));
      if (type && !headers.has('Content-Type')) headers.set('Content-Type', type);
      return send.call(window, input, { ...init, headers, body: bytes });
    });
  };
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

// Painted in software, every animation frame runs on the pages' one thread and every reply a page
// waits for (a shortcut's capture start among them) queues behind it. With a GPU the compositor
// takes that work off the thread. Without one (no render node: a virtual display, a machine
// without 3D) WebKit would composite with software GL, which costs more processor time than
// painting in software, so those machines keep software painting.
WebKitHardwareAccelerationPolicy acceleration_policy() {
  return has_render_node() ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

// The X display is XWayland's, in a Wayland session.
bool x11_under_wayland() {
  const char* wayland = g_getenv("WAYLAND_DISPLAY");
  return wayland && *wayland;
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

LinuxWindow::LinuxWindow(LinuxWindowHost& host, WindowSpec spec, WebKitWebView* related)
    : host_(host), spec_(std::move(spec)), shares_process_(related != nullptr) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  for (const char* source : {kBridgeScript, kBlobBodyScript}) {
    WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "invoke", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::invoke", G_CALLBACK(on_script_message), this);

  // Views related to the first one share its web content process: one process for every window.
  view_ = related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                                 content, nullptr))
                  : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", host.context(),
                                                 "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings, acceleration_policy());
  g_signal_connect(view_, "notify::uri", G_CALLBACK(on_uri_changed), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

  // A floating window that never takes the focus. Under XWayland the compositor focuses every
  // window the X11 side maps, whatever its hints say, and so takes the focus from where the user
  // works: there it is a window the compositor does not manage, of the notification type, which
  // it leaves unfocused.
  const bool floating = !spec_.focusable && spec_.always_on_top;
  const bool unmanaged = floating && GDK_IS_X11_DISPLAY(gdk_display_get_default()) && x11_under_wayland();
  window_ = gtk_window_new(unmanaged ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
  if (unmanaged) gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  g_object_ref_sink(window_);
  gtk_window_set_title(GTK_WINDOW(window_), spec_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), spec_.size.width, spec_.size.height);
  if (spec_.min_size.width > 0) gtk_widget_set_size_request(window_, spec_.min_size.width, spec_.min_size.height);
  gtk_window_set_decorated(GTK_WINDOW(window_), spec_.decorations);
  gtk_window_set_resizable(GTK_WINDOW(window_), spec_.resizable);
  gtk_window_set_keep_above(GTK_WINDOW(window_), spec_.always_on_top);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), spec_.skip_taskbar);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), spec_.skip_taskbar);
  if (!spec_.focusable) {
    // Clicks on the window leave the keyboard focus where the user works.
    gtk_window_set_accept_focus(GTK_WINDOW(window_), FALSE);
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), FALSE);
  }
  // A Wayland compositor neither keeps a normal window above the others nor lets it choose its
  // place: a floating window that never takes the focus becomes a layer surface where offered.
  layer_ = floating && gtk_layer_is_supported();
  if (layer_) {
    gtk_layer_init_for_window(GTK_WINDOW(window_));
    gtk_layer_set_namespace(GTK_WINDOW(window_), spec_.label.c_str());
    gtk_layer_set_layer(GTK_WINDOW(window_), GTK_LAYER_SHELL_LAYER_OVERLAY);
    gtk_layer_set_keyboard_mode(GTK_WINDOW(window_), GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
    gtk_layer_set_exclusive_zone(GTK_WINDOW(window_), -1);
    gtk_layer_set_anchor(GTK_WINDOW(window_), GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
    gtk_layer_set_anchor(GTK_WINDOW(window_), GTK_LAYER_SHELL_EDGE_TOP, TRUE);
  }
  if (spec_.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window_);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, visual);
    gtk_widget_set_app_paintable(window_, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  } else if (spec_.background) {
    GdkRGBA colour{spec_.background->red / 255.0, spec_.background->green / 255.0, spec_.background->blue / 255.0, 1};
    webkit_web_view_set_background_color(view_, &colour);
  }
  if (spec_.position) gtk_window_move(GTK_WINDOW(window_), spec_.position->x, spec_.position->y);
  if (spec_.maximized) gtk_window_maximize(GTK_WINDOW(window_));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  if (shares_process_) g_signal_connect(view_, "scroll-event", G_CALLBACK(on_shared_scroll), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
  // A window shown may now name itself to the portal; hidden, its surface goes, and the handle
  // exported for it with the surface.
  g_signal_connect_swapped(window_, "map", G_CALLBACK(+[](LinuxWindow* w) { w->host_.portal_parent_changed(); }), this);
  g_signal_connect_swapped(window_, "unmap", G_CALLBACK(+[](LinuxWindow* w) {
                             GdkWindow* window = gtk_widget_get_window(w->window_);
                             if (std::exchange(w->exporting_, false) && window && GDK_IS_WAYLAND_WINDOW(window))
                               gdk_wayland_window_unexport_handle(window);
                             w->exported_.clear();
                           }),
                           this);
  g_signal_connect(gtk_widget_get_screen(window_), "composited-changed", G_CALLBACK(on_composited_changed), this);
  size_ = spec_.size;
}

LinuxWindow::~LinuxWindow() {
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(window_), this);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), this);
    gtk_widget_destroy(window_);
    g_object_unref(window_);
  }
}

void LinuxWindow::load_page() {
  const std::string uri = "quorin://localhost/" + spec_.page;
  webkit_web_view_load_uri(view_, uri.c_str());
}

void LinuxWindow::load() {
  load_page();
  if (spec_.visible) show(spec_.take_focus);
}

std::optional<std::string> LinuxWindow::document_url() const {
  std::lock_guard lock(m_);
  return url_;
}

void LinuxWindow::map_when_ready(std::function<void()> change) {
  run_on_main([this, change = std::move(change)]() mutable {
    if (shares_process_ && !load_started_) {
      deferred_map_ = std::move(change);
      return;
    }
    change();
  });
}

void LinuxWindow::show(bool take_focus) {
  map_when_ready([this, take_focus] {
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), take_focus);
    gtk_widget_show(window_);
    if (take_focus) gtk_window_present(GTK_WINDOW(window_));
    std::lock_guard lock(m_);
    visible_ = true;
  });
}

void LinuxWindow::show_no_activate(bool show) {
  if (!show) return hide();
  map_when_ready([this] {
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), FALSE);
    gtk_widget_show(window_);
    std::lock_guard lock(m_);
    visible_ = true;
  });
}

void LinuxWindow::hide() {
  map_when_ready([this] {
    gtk_widget_hide(window_);
    std::lock_guard lock(m_);
    visible_ = false;
  });
}

bool LinuxWindow::visible() const {
  std::lock_guard lock(m_);
  return visible_;
}

GtkWindow* LinuxWindow::dialog_parent() const {
  const bool menu_or_panel = spec_.skip_taskbar || spec_.always_on_top || !spec_.focusable;
  return !menu_or_panel && window_ && gtk_widget_get_visible(window_) ? GTK_WINDOW(window_) : nullptr;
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
std::optional<bool> LinuxWindow::is_minimized() const {
  std::lock_guard lock(m_);
  return minimized_;
}
void LinuxWindow::set_always_on_top(bool on_top) {
  run_on_main([this, on_top] { gtk_window_set_keep_above(GTK_WINDOW(window_), on_top); });
}
void LinuxWindow::set_background(Rgb colour) {
  run_on_main([this, colour] {
    GdkRGBA rgba{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, 1};
    webkit_web_view_set_background_color(view_, &rgba);
  });
}
bool LinuxWindow::reload() {
  run_on_main([this] { webkit_web_view_reload(view_); });
  return true;
}

std::optional<SurfaceProbe> LinuxWindow::probe_surface(const std::vector<PercentPoint>& points) const {
  auto probe = ask_main<std::optional<SurfaceProbe>>([this, points]() -> std::optional<SurfaceProbe> {
    GdkWindow* own = gtk_widget_get_window(window_);
    if (!own) return std::nullopt;
    SurfaceProbe out;
    GtkAllocation view_area;
    gtk_widget_get_allocation(GTK_WIDGET(view_), &view_area);
    out.content_shown = gtk_widget_get_mapped(GTK_WIDGET(view_)) && gtk_widget_get_visible(window_) &&
                        view_area.width > 0 && view_area.height > 0;
    if (!gtk_widget_get_visible(window_)) return out;
    const int scale = gtk_widget_get_scale_factor(window_);
    int x = 0, y = 0;
    gdk_window_get_origin(own, &x, &y);
    const int w = gdk_window_get_width(own), h = gdk_window_get_height(own);
    out.frame = Rect{x * scale, y * scale, w * scale, h * scale};
    // A Wayland client cannot read the screen, nor learn where its window is stacked.
    GdkWindow* root = GDK_IS_X11_DISPLAY(gtk_widget_get_display(window_)) ? gdk_get_default_root_window() : nullptr;
    out.screen_readable = root != nullptr;
    if (!root) return out;
    // The window manager's stacking order, bottom first: what comes after our frame lies above it.
    GdkWindow* own_top = gdk_window_get_toplevel(own);
    GList* stack = gdk_screen_get_window_stack(gtk_widget_get_screen(window_));
    std::vector<GdkRectangle> above;
    bool seen = false;
    for (GList* l = stack; l; l = l->next) {
      auto* other = GDK_WINDOW(l->data);
      if (seen && gdk_window_is_visible(other)) {
        GdkRectangle r;
        gdk_window_get_frame_extents(other, &r);
        above.push_back(r);
      }
      seen = seen || gdk_window_get_toplevel(other) == own_top;
      g_object_unref(other);
    }
    g_list_free(stack);
    for (const auto& p : points) {
      const int px = x + w * p.x / 100, py = y + h * p.y / 100;
      bool covered = false;
      for (const auto& r : above)
        covered = covered || (px >= r.x && px < r.x + r.width && py >= r.y && py < r.y + r.height);
      std::optional<Rgb> pixel;
      if (!covered)
        if (GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, px, py, 1, 1)) {
          const guchar* d = gdk_pixbuf_get_pixels(shot);
          pixel = Rgb{d[0], d[1], d[2]};
          g_object_unref(shot);
        }
      out.samples.push_back(pixel);
    }
    return out;
  });
  return probe ? *probe : std::nullopt;
}

void LinuxWindow::set_focus() {
  run_on_main([this] { gtk_window_present(GTK_WINDOW(window_)); });
}
void LinuxWindow::request_close() {
  run_on_main([this] { host_.window_event(*this, WindowEvent::close_requested); });
}

void LinuxWindow::begin_drag() {
  run_on_main([this] {
    // A layer surface has no window manager to move it.
    if (layer_) return;
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // The window manager moves the window until the primary button is released.
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
  });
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
    // A layer surface is on the monitor it was put on: the compositor tells no window its place.
    GdkMonitor* monitor = layer_ ? gtk_layer_get_monitor(GTK_WINDOW(window_)) : nullptr;
    if (!monitor) monitor = gdk ? monitor_of(gdk) : gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    const GdkRectangle r = monitor_workarea(monitor);
    int scale = gdk_monitor_get_scale_factor(monitor);
    return Rect{r.x * scale, r.y * scale, r.width * scale, r.height * scale};
  });
  return area ? *area : std::nullopt;
}

void LinuxWindow::move_to(Point position) {
  run_on_main([this, position] {
    if (layer_) return place_layer(position);
    int scale = gtk_widget_get_scale_factor(window_);
    gtk_window_move(GTK_WINDOW(window_), position.x / scale, position.y / scale);
  });
}

void LinuxWindow::place_layer(Point position) {
  // A layer surface sits on one monitor, at margins from its anchored top-left corner.
  GdkDisplay* display = gtk_widget_get_display(window_);
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle g;
    gdk_monitor_get_geometry(monitor, &g);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const Rect physical{g.x * scale, g.y * scale, g.width * scale, g.height * scale};
    if (position.x < physical.x || position.y < physical.y || position.x >= physical.x + physical.width ||
        position.y >= physical.y + physical.height)
      continue;
    gtk_layer_set_monitor(GTK_WINDOW(window_), monitor);
    gtk_layer_set_margin(GTK_WINDOW(window_), GTK_LAYER_SHELL_EDGE_LEFT, (position.x - physical.x) / scale);
    gtk_layer_set_margin(GTK_WINDOW(window_), GTK_LAYER_SHELL_EDGE_TOP, (position.y - physical.y) / scale);
    std::lock_guard lock(m_);
    position_ = position;
    return;
  }
}

void LinuxWindow::set_size(Size logical) {
  run_on_main([this, logical] {
    // A window that is not resizable keeps its requested size, so both are set.
    gtk_widget_set_size_request(window_, logical.width, logical.height);
    gtk_window_resize(GTK_WINDOW(window_), logical.width, logical.height);
  });
}

void LinuxWindow::set_shape(std::optional<RoundedRect> logical) {
  run_on_main([this, logical] {
    shape_ = logical;
    apply_shape();
  });
}

// A compositor that starts or stops (the user's, or one that comes up after the program at login)
// changes which of the two shapes the window needs.
void LinuxWindow::on_composited_changed(GdkScreen*, gpointer self) { static_cast<LinuxWindow*>(self)->apply_shape(); }

void LinuxWindow::apply_shape() {
  // With a compositor the see-through parts blend; without one they would be drawn dark.
  if (!shape_ || gdk_screen_is_composited(gtk_widget_get_screen(window_))) {
    gtk_widget_shape_combine_region(window_, nullptr);
    return;
  }
  const auto& a = shape_->area;
  const int r = std::clamp(shape_->radius, 0, std::min(a.width, a.height) / 2);
  cairo_region_t* region = cairo_region_create();
  for (int y = 0; y < a.height; ++y) {
    // Rows within a corner's reach are narrowed to the circle through that row's middle.
    const double from_edge = std::min(y, a.height - 1 - y) + 0.5;
    int inset = 0;
    if (from_edge < r) {
      const double dy = r - from_edge;
      inset = static_cast<int>(std::lround(r - std::sqrt(static_cast<double>(r) * r - dy * dy)));
    }
    const cairo_rectangle_int_t row{a.x + inset, a.y + y, a.width - 2 * inset, 1};
    if (row.width > 0) cairo_region_union_rectangle(region, &row);
  }
  gtk_widget_shape_combine_region(window_, region);
  cairo_region_destroy(region);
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
    w->load_started_ = true;
    if (auto change = std::exchange(w->deferred_map_, nullptr)) change();
    w->host_.page_load_started(*w);
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    w->host_.page_committed(*w);
  } else if (event == WEBKIT_LOAD_FINISHED) {
    // A load that failed before it committed finishes without committing.
    w->host_.page_committed(*w);
    w->loaded_ = true;
    for (auto& script : std::exchange(w->pending_scripts_, {})) w->evaluate_script(std::move(script));
  }
}

// Without a web process the view keeps its last picture and answers nothing, so every page it
// showed would be gone for good: each view loads its page again, as at start-up.
void LinuxWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* w = static_cast<LinuxWindow*>(self);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                         : "was ended";
  std::fprintf(stderr, "The web process of window %s %s; its page loads again.\n", w->spec_.label.c_str(), why);
  w->loaded_ = false;  // scripts asked for meanwhile run in the new page
  w->host_.window_event(*w, WindowEvent::page_process_lost);
  w->load_page();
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
  PageCall call{text("command"), text("args"), w->host_.window_for_view(w->view_), answer};
  w->host_.page_call(*w, std::move(call));
  return TRUE;
}

gboolean LinuxWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<LinuxWindow*>(self);
  w->host_.window_event(*w, WindowEvent::close_requested);
  return TRUE;  // the shell decides; the window is never destroyed here
}

gboolean LinuxWindow::on_shared_scroll(GtkWidget*, GdkEventScroll* event, gpointer self) {
  // A notch moves three lines of 40 pixels in the engine's own wheel handling; smooth deltas
  // count in notches.
  constexpr double kNotch = 120;
  double dx = 0, dy = 0;
  switch (event->direction) {
    case GDK_SCROLL_UP:
      dy = -kNotch;
      break;
    case GDK_SCROLL_DOWN:
      dy = kNotch;
      break;
    case GDK_SCROLL_LEFT:
      dx = -kNotch;
      break;
    case GDK_SCROLL_RIGHT:
      dx = kNotch;
      break;
    case GDK_SCROLL_SMOOTH:
      gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(event), &dx, &dy);
      dx *= kNotch;
      dy *= kNotch;
      break;
  }
  if (dx == 0 && dy == 0) return TRUE;
  auto* w = static_cast<LinuxWindow*>(self);
  // Numbers written without the user's locale, which may use a decimal comma.
  std::string call = "(";
  for (double v : {event->x, event->y, dx, dy}) {
    char text[32];
    auto end = std::to_chars(text, text + sizeof text, v).ptr;
    call.append(text, end).push_back(',');
  }
  call.back() = ')';
  w->evaluate_script(kWheelScript + call);
  return TRUE;
}

gboolean LinuxWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto* w = static_cast<LinuxWindow*>(self);
  int scale = gtk_widget_get_scale_factor(w->window_);
  Point position{event->x * scale, event->y * scale};
  Size size{event->width * scale, event->height * scale};
  bool moved, resized;
  {
    std::lock_guard lock(w->m_);
    // A layer surface is told no place of its own: it is where it was put.
    if (w->layer_) position = w->position_;
    moved = position.x != w->position_.x || position.y != w->position_.y;
    resized = size.width != w->size_.width || size.height != w->size_.height;
    w->position_ = position;
    w->size_ = size;
  }
  if (moved) w->host_.window_event(*w, WindowEvent::moved);
  if (resized) w->host_.window_event(*w, WindowEvent::resized);
  return FALSE;
}

gboolean LinuxWindow::on_focus(GtkWidget*, GdkEventFocus* event, gpointer self) {
  auto* w = static_cast<LinuxWindow*>(self);
  w->host_.window_event(*w, event->in ? WindowEvent::focus_gained : WindowEvent::focus_lost);
  return FALSE;
}

gboolean LinuxWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* w = static_cast<LinuxWindow*>(self);
  std::lock_guard lock(w->m_);
  w->maximized_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  w->minimized_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

std::string LinuxWindow::portal_parent() {
  GdkWindow* window = window_ ? gtk_widget_get_window(window_) : nullptr;
  if (!window) return "";
  if (GDK_IS_X11_WINDOW(window)) {
    char id[32];
    std::snprintf(id, sizeof id, "x11:%lx", static_cast<unsigned long>(gdk_x11_window_get_xid(window)));
    return id;
  }
  // The compositor exports only a surface it shows.
  if (GDK_IS_WAYLAND_WINDOW(window) && gtk_widget_get_mapped(window_) && !std::exchange(exporting_, true))
    // The handle lives as long as the window, and the callback with it.
    gdk_wayland_window_export_handle(
        window,
        +[](GdkWindow*, const char* handle, gpointer self) {
          auto* w = static_cast<LinuxWindow*>(self);
          w->exported_ = std::string("wayland:") + handle;
          w->host_.portal_parent_changed();
        },
        this, nullptr);
  return exported_;
}

}  // namespace quorin::platform::linux_desktop
