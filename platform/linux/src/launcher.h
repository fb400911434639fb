#pragma once
// Other programs, started through the desktop's own choice of application.
#include "quorin/platform/launcher.h"

namespace quorin::platform::linux_desktop {

class LinuxLauncher final : public Launcher {
 public:
  bool open_folder(const std::string& folder) override;
};

}  // namespace quorin::platform::linux_desktop
