#pragma once
// A simulated tray icon that the test clicks.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "quorin/platform/tray.h"
#include "quorin/platform/sim/sim_loop.h"

namespace quorin::platform::sim {

class SimTray final : public Tray {
 public:
  SimTray(SimLoop& loop, bool available) : loop_(loop), available_(available) {}
  std::expected<void, std::string> install(std::string tooltip, std::function<void()> on_activate) override;
  bool installed() const;
  // A click on the icon, handled on the UI thread.
  void activate();

 private:
  SimLoop& loop_;
  const bool available_;
  mutable std::mutex m_;
  bool installed_{false};
  std::function<void()> on_activate_;
};

}  // namespace quorin::platform::sim
