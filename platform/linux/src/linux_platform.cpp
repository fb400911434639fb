#include "quorin/platform/linux/linux_platform.h"

#include <EGL/egl.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <malloc.h>

#include <cstdio>

#include "gtk/render_node.h"
#include "linux_desktop.h"

namespace quorin::platform::linux_desktop {

namespace {

// WebKit opens an EGL display in this process even when nothing here draws with GL, and that maps
// the software GL driver with its shader compiler (about 20 MiB). The EGL library reads its list of
// drivers once, at its first call: make that call with the list empty, then remove the variable so
// that the web process, which needs EGL, still finds the driver. A list the user chose is left alone.
void keep_gl_driver_out_of_this_process() {
  static constexpr const char* kVendorFiles = "__EGL_VENDOR_LIBRARY_FILENAMES";
  if (g_getenv(kVendorFiles) || g_getenv("__EGL_VENDOR_LIBRARY_DIRS")) return;
  g_setenv(kVendorFiles, "/dev/null", TRUE);
  eglGetDisplay(EGL_DEFAULT_DISPLAY);
  g_unsetenv(kVendorFiles);
}

class LinuxPlatform final : public Platform {
 public:
  void error_box(std::string_view caption, std::string_view text) override {
    std::string message(text), title(caption);
    if (!gtk_init_check(nullptr, nullptr)) {
      std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
      return;
    }
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
  }

  std::expected<std::unique_ptr<Desktop>, std::string> create_desktop(DesktopOptions options) override {
    prepare_web_engine();
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");
    g_set_prgname("quorin");
    g_set_application_name(options.product_name.c_str());
    return std::make_unique<LinuxDesktop>(options);
  }
};

}  // namespace

std::unique_ptr<Platform> make_platform() { return std::make_unique<LinuxPlatform>(); }

void prepare_web_engine() {
  // The pages' scripts are short event handlers that never run long enough to gain from the
  // optimising JavaScript compilers, and those take 8 MiB in the web process; the baseline one
  // stays.
  g_setenv("JSC_useDFGJIT", "false", FALSE);
  // This process's own script engine only turns the pages' messages into values and back and runs
  // no script: it needs no compiler at all (0.7 MiB less at idle). The web process keeps its own.
  jsc_options_set_boolean(JSC_OPTIONS_USE_JIT, FALSE);
  // A heap per thread keeps each thread's freed memory apart; this process and the web engine's
  // run dozens of mostly idle threads, and two heaps serve them.
  if (!g_getenv("MALLOC_ARENA_MAX")) {
    g_setenv("MALLOC_ARENA_MAX", "2", TRUE);
    mallopt(M_ARENA_MAX, 2);
  }
  if (has_render_node()) return;
  // Software painting draws nothing with GL: GTK need not probe GLX at start (which loads the
  // software GL driver into this process), nor WebKit prepare its GPU buffer renderer.
  g_setenv("GDK_GL", "disable", FALSE);
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  keep_gl_driver_out_of_this_process();
}

}  // namespace quorin::platform::linux_desktop
