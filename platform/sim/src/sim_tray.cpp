#include "quorin/platform/sim/sim_tray.h"

namespace quorin::platform::sim {

std::expected<void, std::string> SimTray::install(std::string, std::function<void()> on_activate) {
  if (!available_) return std::unexpected("No tray host is running.");
  std::lock_guard lock(m_);
  if (installed_) return {};
  installed_ = true;
  on_activate_ = std::move(on_activate);
  return {};
}

bool SimTray::installed() const {
  std::lock_guard lock(m_);
  return installed_;
}

void SimTray::activate() {
  loop_.run_on_ui([this] {
    std::function<void()> handler;
    {
      std::lock_guard lock(m_);
      handler = on_activate_;
    }
    if (handler) handler();
  });
}

}  // namespace quorin::platform::sim
