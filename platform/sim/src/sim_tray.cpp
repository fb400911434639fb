#include "quorin/platform/sim/sim_tray.h"

#include "locked_copy.h"

namespace quorin::platform::sim {

std::expected<void, std::string> SimTray::install(TrayPicture picture, std::string tooltip,
                                                  std::function<void(TrayClick)> on_click) {
  if (!available_) return std::unexpected("Tray icon unavailable.");
  std::lock_guard lock(m_);
  if (installed_) return {};
  installed_ = true;
  picture_ = std::move(picture);
  tooltip_ = std::move(tooltip);
  on_click_ = std::move(on_click);
  return {};
}

bool SimTray::set_picture(TrayPicture picture) {
  std::lock_guard lock(m_);
  picture_ = std::move(picture);
  ++pictures_set_;
  return installed_;
}

bool SimTray::set_tooltip(std::string tooltip) {
  std::lock_guard lock(m_);
  tooltip_ = std::move(tooltip);
  return installed_;
}

bool SimTray::installed() const {
  std::lock_guard lock(m_);
  return installed_;
}

TrayPicture SimTray::picture() const {
  std::lock_guard lock(m_);
  return picture_;
}

std::string SimTray::tooltip() const {
  std::lock_guard lock(m_);
  return tooltip_;
}

int SimTray::pictures_set() const {
  std::lock_guard lock(m_);
  return pictures_set_;
}

void SimTray::click(TrayClick click) {
  loop_.run_on_ui([this, click] {
    if (auto handler = locked_copy(m_, on_click_)) handler(click);
  });
}

void SimTray::activate() {
  click({TrayClick::Button::left, true, false, {}});
  click({TrayClick::Button::left, false, false, {}});
}

}  // namespace quorin::platform::sim
