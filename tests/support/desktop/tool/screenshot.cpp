// The whole screen as a PNG file.
#include <gtk/gtk.h>

#include <cstdio>

#include "tool.h"

namespace quorin::testing::desktop {

int screenshot(int argc, char** argv) {
  if (argc != 1) {
    std::fprintf(stderr, "desktop-tool: screenshot FILE.png\n");
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "desktop-tool: cannot open the display\n");
    return 1;
  }
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* image = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  GError* error = nullptr;
  if (!image || !gdk_pixbuf_save(image, argv[0], "png", &error, nullptr)) {
    std::fprintf(stderr, "desktop-tool: cannot save %s: %s\n", argv[0], error ? error->message : "no image");
    return 1;
  }
  g_object_unref(image);
  return 0;
}

}  // namespace quorin::testing::desktop
