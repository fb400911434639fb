// The least a WebKitGTK program holds: a window of the main window's size with one web view showing
// one line of text, started as any WebKitGTK program starts or, with --as-program, with the
// program's own web engine set-up. The start-up benchmark measures its idle memory beside the
// program's. Writes the file named by its last argument once the page has loaded; quits on SIGTERM.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string_view>

#include "quorin/platform/linux/linux_platform.h"

namespace {

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer ready_file) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  if (FILE* f = std::fopen(static_cast<const char*>(ready_file), "w")) std::fclose(f);
}

gboolean quit(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--as-program")
    quorin::platform::linux_desktop::prepare_web_engine();
  else if (argc != 2)
    return 2;
  if (!gtk_init_check(&argc, &argv)) return 2;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1120, 760);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), argv[argc - 1]);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><p>Ready</p>", nullptr);
  gtk_widget_show_all(window);
  g_unix_signal_add(SIGTERM, quit, nullptr);
  gtk_main();
  return 0;
}
