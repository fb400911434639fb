#pragma once
// Other programs, started through xdg-open: the desktop's own choice of file manager and browser.
#include "quorin/platform/launcher.h"

namespace quorin::platform::linux_desktop {

class LinuxLauncher final : public Launcher {
 public:
  bool open_folder(const std::string& folder) override;
  bool open_url(const std::string& address) override;
};

}  // namespace quorin::platform::linux_desktop
