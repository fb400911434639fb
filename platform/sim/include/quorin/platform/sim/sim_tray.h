#pragma once
// A simulated tray icon that the test clicks.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "quorin/platform/sim/sim_loop.h"
#include "quorin/platform/tray.h"

namespace quorin::platform::sim {

class SimTray final : public Tray {
 public:
  SimTray(SimLoop& loop, bool available) : loop_(loop), available_(available) {}
  std::expected<void, std::string> install(TrayPicture picture, std::string tooltip,
                                           std::function<void(TrayClick)> on_click) override;
  bool set_picture(TrayPicture picture) override;
  bool set_tooltip(std::string tooltip) override;

  bool installed() const;
  TrayPicture picture() const;
  std::string tooltip() const;
  int pictures_set() const;
  // A click on the icon, handled on the UI thread.
  void click(TrayClick click);
  // A left click (press and release), as a user opens the program.
  void activate();

 private:
  SimLoop& loop_;
  const bool available_;
  mutable std::mutex m_;
  bool installed_{false};
  TrayPicture picture_;
  std::string tooltip_;
  int pictures_set_{0};
  std::function<void(TrayClick)> on_click_;
};

}  // namespace quorin::platform::sim
