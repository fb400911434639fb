#include "shared/main_thread.h"

namespace quorin::platform::linux_desktop {

void run_on_main(std::function<void()> task) {
  if (on_main_thread()) return task();
  queue_on_main(std::move(task));
}

void queue_on_main(std::function<void()> task) {
  // An idle source always waits for the loop, even on its own thread.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace quorin::platform::linux_desktop
