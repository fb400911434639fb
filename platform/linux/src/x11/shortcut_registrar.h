#pragma once
// Global shortcuts through key grabs on the root window, on a connection and thread of their own.
// Each shortcut is grabbed with the lock modifiers' variants too (Caps Lock, Num Lock), so it
// works whatever their state; a combination another client grabbed already is refused.
#include <X11/Xlib.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "quorin/platform/shortcut_registrar.h"

namespace quorin::platform::linux_desktop {

class LinuxShortcutRegistrar final : public ShortcutRegistrar {
 public:
  ~LinuxShortcutRegistrar() override;
  void set_handler(std::function<void(KeyChord, ShortcutState)> handler) override;
  std::expected<void, std::string> add(KeyChord shortcut) override;
  void remove(KeyChord shortcut) override;
  void remove_all() override;

 private:
  struct Grab {
    KeyChord chord;
    KeyCode code;
    unsigned modifiers;
  };
  bool connect();                                                // under m_
  std::expected<void, std::string> grab_key(KeyChord shortcut);  // under m_
  void ungrab(const Grab& grab);                                 // under m_
  void run();
  void wake();
  void dispatch(KeyChord chord, ShortcutState state);

  std::mutex m_;
  Display* display_{nullptr};
  std::vector<Grab> grabs_;
  std::function<void(KeyChord, ShortcutState)> handler_;
  // Pressed and not yet released; another shortcut can go down while one is held (the cancel
  // chord while hold-to-talk keeps the recording chord down).
  std::vector<Grab> held_;
  int wake_[2]{-1, -1};
  std::atomic<bool> quitting_{false};
  std::thread thread_;
};

}  // namespace quorin::platform::linux_desktop
