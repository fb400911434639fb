// The CLIPBOARD from a helper process: one that owns it with given targets, one that reads it.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tool.h"

namespace quorin::testing::desktop {
namespace {

struct Offer {
  std::string target;  // empty: the text targets
  std::string bytes;
};

std::vector<Offer> offers;

bool read_file(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  out = all.str();
  return true;
}

void serve(GtkClipboard*, GtkSelectionData* data, guint info, gpointer) {
  const Offer& offer = offers.at(info);
  if (offer.target.empty()) {
    gtk_selection_data_set_text(data, offer.bytes.data(), static_cast<gint>(offer.bytes.size()));
  } else {
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                           reinterpret_cast<const guchar*>(offer.bytes.data()), static_cast<gint>(offer.bytes.size()));
  }
}

void lost(GtkClipboard*, gpointer) { gtk_main_quit(); }

// GTK without the accessibility bridge, which these windowless helpers do not need and which
// costs every start a few calls to the accessibility bus.
bool init() {
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
  if (gtk_init_check(nullptr, nullptr)) return true;
  std::fprintf(stderr, "desktop-tool: cannot open the display\n");
  return false;
}

// As long as GTK itself waits for an owner: a loaded machine can keep one from answering for
// seconds, and only an owner that never answers should fail the read.
constexpr guint kOwnerWaitSeconds = 30;

gboolean give_up(gpointer) {
  std::fprintf(stderr, "desktop-tool: the clipboard owner did not answer within %u s\n", kOwnerWaitSeconds);
  std::exit(1);
}

}  // namespace

void quit_on_signals() {
  auto quit = [](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGTERM, quit, nullptr);
  g_unix_signal_add(SIGINT, quit, nullptr);
}

int clipboard_put(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--text" && i + 1 < argc) {
      offers.push_back({"", argv[++i]});
    } else if ((arg == "--image" && i + 1 < argc) || (arg == "--data" && i + 2 < argc)) {
      Offer offer{arg == "--image" ? "image/png" : argv[++i], {}};
      if (!read_file(argv[++i], offer.bytes)) {
        std::fprintf(stderr, "desktop-tool: cannot read %s\n", argv[i]);
        return 1;
      }
      offers.push_back(std::move(offer));
    } else {
      std::fprintf(stderr, "desktop-tool: clip-put: unexpected %s\n", argv[i]);
      return 2;
    }
  }
  if (offers.empty()) {
    std::fprintf(stderr, "desktop-tool: clip-put: nothing to offer\n");
    return 2;
  }
  if (!init()) return 1;
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  for (guint i = 0; i < offers.size(); ++i) {
    if (offers[i].target.empty())
      gtk_target_list_add_text_targets(list, i);
    else
      gtk_target_list_add(list, gdk_atom_intern(offers[i].target.c_str(), FALSE), 0, i);
  }
  gint count = 0;
  GtkTargetEntry* table = gtk_target_table_new_from_list(list, &count);
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!gtk_clipboard_set_with_data(clipboard, table, static_cast<guint>(count), serve, lost, nullptr)) {
    std::fprintf(stderr, "desktop-tool: cannot own the clipboard\n");
    return 1;
  }
  gtk_target_table_free(table, count);
  gtk_target_list_unref(list);
  quit_on_signals();
  std::puts("ready");
  std::fflush(stdout);
  gtk_main();
  return 0;
}

// A target name as a file name: '%' and '/' escaped as %25 and %2F.
std::string file_name(const std::string& target) {
  std::string out;
  for (char c : target) out += c == '%' ? "%25" : c == '/' ? "%2F" : std::string(1, c);
  return out;
}

int clipboard_get(int argc, char** argv) {
  bool list = argc == 1 && std::strcmp(argv[0], "--targets") == 0;
  bool all = argc == 2 && std::strcmp(argv[0], "--all") == 0;
  if (!(list || all || (argc == 1 && argv[0][0] != '-'))) {
    std::fprintf(stderr, "desktop-tool: clip-get --targets | --all DIR | TARGET\n");
    return 2;
  }
  if (!init()) return 1;
  g_timeout_add_seconds(kOwnerWaitSeconds, give_up, nullptr);
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  auto contents = [&](const std::string& target, std::string& out) {
    GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern(target.c_str(), FALSE));
    bool found = data && gtk_selection_data_get_length(data) >= 0;
    if (found)
      out.assign(reinterpret_cast<const char*>(gtk_selection_data_get_data(data)),
                 static_cast<std::size_t>(gtk_selection_data_get_length(data)));
    if (data) gtk_selection_data_free(data);
    return found;
  };
  if (!list && !all) {
    std::string bytes;
    if (!contents(argv[0], bytes)) {
      std::fprintf(stderr, "desktop-tool: the clipboard has no %s\n", argv[0]);
      return 1;
    }
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    return 0;
  }
  GdkAtom* targets = nullptr;
  gint count = 0;
  if (!gtk_clipboard_wait_for_targets(clipboard, &targets, &count)) count = 0;  // an empty clipboard
  std::vector<std::string> names;
  for (gint i = 0; i < count; ++i) {
    gchar* name = gdk_atom_name(targets[i]);
    names.emplace_back(name);
    g_free(name);
  }
  g_free(targets);
  for (const auto& name : names) {
    std::puts(name.c_str());
    // The selection protocol's own targets carry no content.
    if (!all || name == "TARGETS" || name == "MULTIPLE" || name == "TIMESTAMP" || name == "SAVE_TARGETS") continue;
    std::string bytes;
    if (!contents(name, bytes)) continue;
    std::ofstream out(std::string(argv[1]) + "/" + file_name(name), std::ios::binary);
    if (!(out << bytes)) {
      std::fprintf(stderr, "desktop-tool: cannot write into %s\n", argv[1]);
      return 1;
    }
  }
  return 0;
}

}  // namespace quorin::testing::desktop
