#pragma once
// Every key press of the X session, seen through XInput 2 raw events on a thread of its own, and
// the keys down now, asked of the server on a second connection. Nothing about a key is kept
// beyond the event that is handed on.
#include <mutex>
#include <thread>

#include "quorin/platform/keyboard_observer.h"

namespace quorin::platform::linux_desktop {

class LinuxKeyboardObserver final : public KeyboardObserver {
 public:
  ~LinuxKeyboardObserver() override;
  std::expected<void, std::string> start(std::function<void(KeyEvent)> on_key) override;
  bool is_down(std::uint32_t virtual_key) override;
  bool any_down() override;

 private:
  void run();
  void* display_{nullptr};  // the event thread's connection
  int opcode_{0};
  int wake_[2]{-1, -1};
  std::function<void(KeyEvent)> on_key_;
  std::thread thread_;
  std::mutex query_mutex_;
  void* query_display_{nullptr};  // key state questions, from any thread
};

}  // namespace quorin::platform::linux_desktop
