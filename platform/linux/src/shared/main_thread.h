#pragma once
// GTK may only be used on the thread that runs its loop: work from other threads is carried there.
#include <chrono>
#include <functional>
#include <future>
#include <optional>

#include <glib.h>

namespace quorin::platform::linux_desktop {

inline bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

// Queues `task` for the loop's thread, also when called there.
void queue_on_main(std::function<void()> task);
// Runs `task` on the loop's thread: at once when already there, else queued.
void run_on_main(std::function<void()> task);

// Runs `query` on the loop's thread and waits for its answer; none when the loop does not answer
// in time (it may have ended).
template <class T>
std::optional<T> ask_main(std::function<T()> query) {
  if (on_main_thread()) return query();
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  run_on_main([promise, query = std::move(query)] { promise->set_value(query()); });
  if (future.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return std::nullopt;
  return future.get();
}

}  // namespace quorin::platform::linux_desktop
