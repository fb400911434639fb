#include "main_thread.h"

namespace quorin::platform::linux_desktop {

void run_on_main(std::function<void()> task) {
  if (on_main_thread()) return task();
  auto* boxed = new std::function<void()>(std::move(task));
  g_main_context_invoke_full(
      g_main_context_default(), G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace quorin::platform::linux_desktop
