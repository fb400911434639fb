#include "quorin/platform/linux/linux_platform.h"

#include <gtk/gtk.h>

#include <cstdio>

#include "linux_desktop.h"

namespace quorin::platform::linux_desktop {

namespace {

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

}  // namespace quorin::platform::linux_desktop
