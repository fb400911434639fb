#pragma once
// The tray icon and its menu window: the shared record the icon task, the tray updater, the click
// handler and the menu commands meet in. Each member has its own guard; none is held across a
// wait or a window request.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "lib/json.h"
#include "shell/session/session.h"
#include "shell/tray/tray_model.h"

namespace quorin::desktop {

// Holds at most one pending wake-up: one given while nobody waits makes the next wait return at
// once; further ones before that wait are absorbed.
class WakeSignal {
 public:
  void give() {
    {
      std::lock_guard lock(m_);
      pending_ = true;
    }
    cv_.notify_all();
  }
  // True when woken, false on the time-out or a stop request.
  bool wait(std::stop_token stop, std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
    std::unique_lock lock(m_);
    auto ready = [&] { return pending_; };
    const bool woken = timeout ? cv_.wait_for(lock, stop, *timeout, ready) : cv_.wait(lock, stop, ready);
    return woken && std::exchange(pending_, false);
  }

 private:
  std::mutex m_;
  std::condition_variable_any cv_;
  bool pending_{false};
};

// Where the menu opens: the click point and its monitor's work area, physical pixels.
struct MenuAnchor {
  std::int32_t x{0}, y{0};
  double scale{1.0};
  std::int32_t left{0}, top{0}, right{0}, bottom{0};
};

struct TrayState {
  // The icon is shown, so a hidden main window can be brought back from it.
  bool installed{false};
  WakeSignal icon_wake;
  WakeSignal menu_wake;
  Locked<std::optional<std::int64_t>> recording_since_ms;
  Locked<std::optional<TrayModel>> last_model;
  Locked<std::optional<MenuAnchor>> anchor;
  Locked<std::optional<json::Value>> last_payload;
  Locked<std::pair<TrayMark, std::uint32_t>> drawn_mark;
  std::atomic<bool> menu_requested{false};
  std::atomic<bool> menu_open{false};
  // The open menu's window has been shown, and has since had the keyboard focus. A close hides
  // the window, and the page and the window hear of it a moment later; by then the user may
  // have opened the menu again, and that late dismissal must not close the new menu.
  std::atomic<bool> menu_shown{false};
  std::atomic<bool> menu_focused{false};
  std::atomic<bool> history_loaded{false};
  std::atomic<std::uint64_t> copies{0};  // the last copy, whose tooltip restore alone runs
  // Last: stopped before the members they use go.
  std::jthread icon_task;
  std::jthread updater;
};

}  // namespace quorin::desktop
