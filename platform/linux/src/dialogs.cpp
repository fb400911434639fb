#include "dialogs.h"

#include <gtk/gtk.h>

#include "main_thread.h"

namespace quorin::platform::linux_desktop {

void LinuxDialogs::message(std::string title, std::string text) {
  run_on_main([title = std::move(title), text = std::move(text)] {
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
  });
}

}  // namespace quorin::platform::linux_desktop
