// The least a WebKitGTK program holds: a window of the main window's size with one web view showing
// one line of text, started as any WebKitGTK program starts or, with --as-program, with the
// program's own web engine set-up; with --page DIR, it shows the built main page from DIR instead,
// with no service behind it (its requests for data fail), which is what the page alone costs.
// The start-up benchmark measures its idle memory beside the program's. Writes the file named by its
// last argument once the page has loaded; quits on SIGTERM.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "quorin/platform/linux/linux_platform.h"

namespace {

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer ready_file) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  if (FILE* f = std::fopen(static_cast<const char*>(ready_file), "w")) std::fclose(f);
}

// Files of the pages folder under quorin://localhost/, as the program serves its embedded copy.
void serve_page_file(WebKitURISchemeRequest* request, gpointer dir) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  gchar* contents = nullptr;
  gsize size = 0;
  std::string file = std::string(static_cast<const char*>(dir)) + path;
  if (path.find("..") != std::string::npos || !g_file_get_contents(file.c_str(), &contents, &size, nullptr)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* type = path.ends_with(".html")    ? "text/html"
                     : path.ends_with(".js")    ? "text/javascript"
                     : path.ends_with(".css")   ? "text/css"
                     : path.ends_with(".woff2") ? "font/woff2"
                     : path.ends_with(".woff")  ? "font/woff"
                     : path.ends_with(".png")   ? "image/png"
                                                : "application/octet-stream";
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), type);
  g_object_unref(stream);
}

gboolean quit(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  int arg = 1;
  if (arg < argc - 1 && std::string_view(argv[arg]) == "--as-program") {
    quorin::platform::linux_desktop::prepare_web_engine();
    ++arg;
  }
  const char* pages = nullptr;
  if (arg < argc - 2 && std::string_view(argv[arg]) == "--page") {
    pages = argv[arg + 1];
    arg += 2;
  }
  if (arg != argc - 1) return 2;
  if (!gtk_init_check(&argc, &argv)) return 2;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1120, 760);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), argv[argc - 1]);
  if (pages) {
    WebKitWebContext* context = webkit_web_view_get_context(WEBKIT_WEB_VIEW(view));
    webkit_web_context_register_uri_scheme(context, "quorin", serve_page_file, const_cast<char*>(pages), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "quorin");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quorin");
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "quorin://localhost/index.html");
  } else {
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><p>Ready</p>", nullptr);
  }
  gtk_widget_show_all(window);
  g_unix_signal_add(SIGTERM, quit, nullptr);
  gtk_main();
  return 0;
}
