#pragma once
// Work handed to a thread that sleeps in poll() on a connection of its own (the X11 clipboard
// owner, the Wayland event reader): queued from any thread, run on that one, which polls fd()
// beside its connection.
#include <deque>
#include <functional>
#include <mutex>

namespace quorin::platform::linux_desktop {

class WakeQueue {
 public:
  WakeQueue();
  ~WakeQueue();
  WakeQueue(const WakeQueue&) = delete;
  WakeQueue& operator=(const WakeQueue&) = delete;

  // Readable while work waits.
  int fd() const { return wake_[0]; }
  // False once closed: the job will never run.
  bool push(std::function<void()> job);
  // Runs what waits (the owning thread only).
  void run();
  // Refuses later work; what was queued still runs at the next run().
  void close();
  // Wakes the owning thread without work (to see that it should end).
  void wake();

 private:
  std::mutex m_;
  std::deque<std::function<void()>> jobs_;
  bool open_{true};
  int wake_[2]{-1, -1};
};

}  // namespace quorin::platform::linux_desktop
