// A window with two text entries ("first" and "second") that paste tests aim at. It writes one
// JSON object a line: {"event":"ready","window":ID,"pid":PID} once shown (ID 0 under Wayland),
// then "changed" (entry, text, and "at_us": the monotonic clock in microseconds), "focus" (entry)
// and "active" (true/false) as they happen, and "state" on request. With --keys it also writes
// "key" (keyval name, pressed, the X server's "time" in ms, "at_us") for each key event the window
// gets. It reads commands, one a line: "state", "focus first|second", "select first|second START
// END" (answered with "selected"), "clock" (answered with the server's time between two readings
// of the monotonic clock: "server_ms", "before_us", "after_us"), "quit"; it ends when its input
// ends.
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "tool.h"

namespace quorin::testing::desktop {
namespace {

using nlohmann::json;

constexpr const char* kNames[] = {"first", "second"};

struct Target {
  GtkWidget* window = nullptr;
  GtkWidget* entries[2] = {};
  FILE* out = stdout;
  std::string input;
};

void print(Target& t, const json& event) {
  std::fputs((event.dump() + "\n").c_str(), t.out);
  std::fflush(t.out);
}

const char* name_of(Target& t, GtkWidget* entry) { return entry == t.entries[0] ? kNames[0] : kNames[1]; }

std::string text_of(GtkWidget* entry) { return gtk_entry_get_text(GTK_ENTRY(entry)); }

json state(Target& t) {
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(t.window));
  json out{{"event", "state"}, {"active", static_cast<bool>(gtk_window_is_active(GTK_WINDOW(t.window)))}};
  out["focus"] = focus == t.entries[0] || focus == t.entries[1] ? json(name_of(t, focus)) : json();
  for (int i = 0; i < 2; ++i) {
    out[kNames[i]] = text_of(t.entries[i]);
    out["cursor"][kNames[i]] = gtk_editable_get_position(GTK_EDITABLE(t.entries[i]));
  }
  return out;
}

void focus(Target& t, GtkWidget* entry) {
  gtk_window_present(GTK_WINDOW(t.window));
  gtk_widget_grab_focus(entry);
  gtk_editable_set_position(GTK_EDITABLE(entry), -1);
}

// "select first|second START END": selects characters START to END of that entry.
bool select(Target& t, const std::string& line) {
  char which[16] = {};
  int start = 0, end = 0;
  if (std::sscanf(line.c_str(), "select %15s %d %d", which, &start, &end) != 3) return false;
  std::string name = which;
  if (name != kNames[0] && name != kNames[1]) return false;
  gtk_editable_select_region(GTK_EDITABLE(t.entries[name == kNames[0] ? 0 : 1]), start, end);
  return true;
}

// The X server's time now, read by a round trip, and the monotonic clock on both sides of it.
json clock(Target& t) {
  GdkWindow* shown = gtk_widget_get_window(t.window);
  if (!GDK_IS_X11_WINDOW(shown)) return {{"event", "error"}, {"text", "no X server"}};
  const gint64 before = g_get_monotonic_time();
  const guint32 server = gdk_x11_get_server_time(shown);
  return {{"event", "clock"}, {"server_ms", server}, {"before_us", before}, {"after_us", g_get_monotonic_time()}};
}

void command(Target& t, const std::string& line) {
  if (line == "state")
    print(t, state(t));
  else if (line == "clock")
    print(t, clock(t));
  else if (line.starts_with("select ") && select(t, line))
    print(t, {{"event", "selected"}});
  else if (line == "focus first")
    focus(t, t.entries[0]);
  else if (line == "focus second")
    focus(t, t.entries[1]);
  else if (line == "quit")
    gtk_main_quit();
  else
    print(t, {{"event", "error"}, {"text", "unknown command: " + line}});
}

gboolean on_input(gint fd, GIOCondition, gpointer data) {
  auto& t = *static_cast<Target*>(data);
  char chunk[1024];
  ssize_t n = ::read(fd, chunk, sizeof chunk);
  if (n <= 0) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  t.input.append(chunk, static_cast<std::size_t>(n));
  for (auto nl = t.input.find('\n'); nl != std::string::npos; nl = t.input.find('\n')) {
    std::string line = t.input.substr(0, nl);
    t.input.erase(0, nl + 1);
    command(t, line);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int text_target(int argc, char** argv) {
  std::string texts[2], title = "Quorin test target", out_path, initial = "first";
  bool usage = false, password_first = false, keys = false;
  for (int i = 0; i < argc && !usage; ++i) {
    std::string arg = argv[i];
    if (arg == "--password-first") {
      password_first = true;
      continue;
    }
    if (arg == "--keys") {
      keys = true;
      continue;
    }
    if (arg == "--no-a11y") {
      // As an application that exposes nothing to assistive technologies.
      g_setenv("NO_AT_BRIDGE", "1", TRUE);
      continue;
    }
    std::string* value = arg == "--first"    ? &texts[0]
                         : arg == "--second" ? &texts[1]
                         : arg == "--focus"  ? &initial
                         : arg == "--title"  ? &title
                         : arg == "--out"    ? &out_path
                                             : nullptr;
    usage = !value || i + 1 == argc;
    if (!usage) *value = argv[++i];
  }
  if (usage || (initial != "first" && initial != "second")) {
    std::fprintf(stderr,
                 "desktop-tool: target [--first TEXT] [--second TEXT] [--focus first|second] "
                 "[--title TITLE] [--out FILE] [--no-a11y] [--password-first] [--keys]\n");
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "desktop-tool: cannot open the display\n");
    return 1;
  }
  Target t;
  if (!out_path.empty() && !(t.out = std::fopen(out_path.c_str(), "a"))) {
    std::fprintf(stderr, "desktop-tool: cannot write %s\n", out_path.c_str());
    return 1;
  }
  // A paste goes at the cursor; focusing an entry must not select its text.
  g_object_set(gtk_settings_get_default(), "gtk-entry-select-on-focus", FALSE, nullptr);
  t.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(t.window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(t.window), 400, 100);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_container_add(GTK_CONTAINER(t.window), box);
  for (int i = 0; i < 2; ++i) {
    t.entries[i] = gtk_entry_new();
    gtk_widget_set_name(t.entries[i], kNames[i]);
    gtk_entry_set_text(GTK_ENTRY(t.entries[i]), texts[i].c_str());
    if (i == 0 && password_first) gtk_entry_set_visibility(GTK_ENTRY(t.entries[i]), FALSE);
    gtk_box_pack_start(GTK_BOX(box), t.entries[i], FALSE, FALSE, 0);
    g_signal_connect(t.entries[i], "changed", G_CALLBACK(+[](GtkEditable* e, gpointer data) {
                       auto& t = *static_cast<Target*>(data);
                       print(t, {{"event", "changed"},
                                 {"entry", name_of(t, GTK_WIDGET(e))},
                                 {"text", text_of(GTK_WIDGET(e))},
                                 {"at_us", g_get_monotonic_time()}});
                     }),
                     &t);
    g_signal_connect(t.entries[i], "focus-in-event", G_CALLBACK(+[](GtkWidget* e, GdkEvent*, gpointer data) {
                       auto& t = *static_cast<Target*>(data);
                       print(t, {{"event", "focus"}, {"entry", name_of(t, e)}});
                       return FALSE;
                     }),
                     &t);
  }
  g_signal_connect(t.window, "notify::is-active", G_CALLBACK(+[](GObject* w, GParamSpec*, gpointer data) {
                     print(*static_cast<Target*>(data),
                           {{"event", "active"}, {"active", static_cast<bool>(gtk_window_is_active(GTK_WINDOW(w)))}});
                   }),
                   &t);
  if (keys)
    for (const char* signal : {"key-press-event", "key-release-event"})
      g_signal_connect(t.window, signal, G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer data) {
                         const char* name = gdk_keyval_name(gdk_keyval_to_lower(e->keyval));
                         print(*static_cast<Target*>(data), {{"event", "key"},
                                                             {"key", name ? name : ""},
                                                             {"pressed", e->type == GDK_KEY_PRESS},
                                                             {"time", e->time},
                                                             {"at_us", g_get_monotonic_time()}});
                         return FALSE;
                       }),
                       &t);
  g_signal_connect(t.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(t.window);
  focus(t, t.entries[initial == "first" ? 0 : 1]);
  // A native Wayland window has no id a test could name: 0.
  GdkWindow* shown = gtk_widget_get_window(t.window);
  print(t, {{"event", "ready"},
            {"window", GDK_IS_X11_WINDOW(shown) ? gdk_x11_window_get_xid(shown) : 0},
            {"pid", static_cast<int>(::getpid())}});
  g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, &t);
  quit_on_signals();
  gtk_main();
  if (t.out != stdout) std::fclose(t.out);
  return 0;
}

}  // namespace quorin::testing::desktop
