#include "gtk/dialogs.h"

#include <gtk/gtk.h>

#include <chrono>
#include <future>
#include <memory>

#include "shared/main_thread.h"

namespace quorin::platform::linux_desktop {

namespace {

using AnswerPromise = std::promise<std::optional<std::string>>;

void on_secret_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<std::shared_ptr<AnswerPromise>> promise(static_cast<std::shared_ptr<AnswerPromise>*>(data));
  auto* entry = GTK_ENTRY(g_object_get_data(G_OBJECT(dialog), "secret-entry"));
  std::optional<std::string> secret;
  if (response == GTK_RESPONSE_OK) {
    const char* text = gtk_entry_get_text(entry);
    if (text && *text) secret.emplace(text);
  }
  // The entry's copy goes as soon as it is read.
  gtk_editable_delete_text(GTK_EDITABLE(entry), 0, -1);
  (*promise)->set_value(std::move(secret));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

GtkWidget* left_label(const std::string& text) {
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  return label;
}

// Centred on its parent where it has one.
void place(GtkWidget* dialog, GtkWindow* parent) {
  if (parent) gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  gtk_window_set_position(GTK_WINDOW(dialog), parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
}

void show_secret_dialog(const SecretPrompt& prompt, GtkWindow* parent, std::shared_ptr<AnswerPromise> promise) {
  GtkWidget* dialog = gtk_dialog_new_with_buttons(prompt.title.c_str(), nullptr, GTK_DIALOG_MODAL, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_OK, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  place(dialog, parent);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(area), 12);
  gtk_box_set_spacing(GTK_BOX(area), 10);

  GtkWidget* message = left_label(prompt.message);
  gtk_label_set_line_wrap(GTK_LABEL(message), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(message), 48);
  gtk_box_pack_start(GTK_BOX(area), message, FALSE, FALSE, 0);

  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
  gtk_grid_attach(GTK_GRID(grid), left_label("Provider"), 0, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), left_label(prompt.user_name), 1, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), left_label("API key"), 0, 1, 1, 1);
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  gtk_widget_set_hexpand(entry, TRUE);
  gtk_grid_attach(GTK_GRID(grid), entry, 1, 1, 1, 1);
  gtk_box_pack_start(GTK_BOX(area), grid, FALSE, FALSE, 0);

  g_object_set_data(G_OBJECT(dialog), "secret-entry", entry);
  g_signal_connect(dialog, "response", G_CALLBACK(on_secret_response),
                   new std::shared_ptr<AnswerPromise>(std::move(promise)));
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

void on_file_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<std::shared_ptr<AnswerPromise>> promise(static_cast<std::shared_ptr<AnswerPromise>*>(data));
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    // A local file by its path; anything else by its URI, which the caller refuses.
    if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen.emplace(path);
      g_free(path);
    } else if (gchar* uri = gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dialog))) {
      chosen.emplace(uri);
      g_free(uri);
    }
  }
  (*promise)->set_value(std::move(chosen));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void show_file_dialog(const FileOpenRequest& request, GtkWindow* parent, std::shared_ptr<AnswerPromise> promise) {
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(request.title.empty() ? nullptr : request.title.c_str(), nullptr,
                                  request.save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                  GTK_RESPONSE_CANCEL, request.save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  place(dialog, parent);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
  if (request.save) {
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), request.suggested_name.c_str());
  }
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, request.filter_name.c_str());
  for (const auto& extension : request.extensions) gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
  g_signal_connect(dialog, "response", G_CALLBACK(on_file_response),
                   new std::shared_ptr<AnswerPromise>(std::move(promise)));
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace

void LinuxDialogs::message(std::string title, std::string text) {
  run_on_main([this, title = std::move(title), text = std::move(text)] {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                                               GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    place(dialog, parent_());
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
  });
}

LinuxDialogs::Answer LinuxDialogs::wait_for_dialog(
    const std::function<void(GtkWindow*, std::shared_ptr<AnswerPromise>)>& show) {
  // Waiting on the window's own thread would stop the dialog from ever being drawn.
  if (on_main_thread()) return std::unexpected("A blocking dialog cannot wait on the window's thread.");
  if (closed_.load()) return std::unexpected("The program is ending.");
  auto promise = std::make_shared<AnswerPromise>();
  auto answer = promise->get_future();
  run_on_main([this, show, promise] { show(parent_(), promise); });
  while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
    if (closed_.load()) return std::unexpected("The program is ending.");
  return answer.get();
}

LinuxDialogs::Answer LinuxDialogs::prompt_secret(const SecretPrompt& prompt) {
  return wait_for_dialog([prompt](GtkWindow* parent, std::shared_ptr<AnswerPromise> promise) {
    show_secret_dialog(prompt, parent, promise);
  });
}

LinuxDialogs::Answer LinuxDialogs::open_file(const FileOpenRequest& request) {
  return wait_for_dialog([request](GtkWindow* parent, std::shared_ptr<AnswerPromise> promise) {
    show_file_dialog(request, parent, promise);
  });
}

void LinuxDialogs::close_all() { closed_.store(true); }

}  // namespace quorin::platform::linux_desktop
