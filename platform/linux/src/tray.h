#pragma once
// The tray icon through Ayatana AppIndicator, shown only where a StatusNotifier host runs.
#include <functional>

#include "quorin/platform/tray.h"

namespace quorin::platform::linux_desktop {

class LinuxTray final : public Tray {
 public:
  ~LinuxTray() override;
  std::expected<void, std::string> install(std::string tooltip, std::function<void()> on_activate) override;

 private:
  std::function<void()> on_activate_;
  void* indicator_{nullptr};
};

}  // namespace quorin::platform::linux_desktop
