#pragma once
// The program's icon in the desktop's tray.
#include <expected>
#include <functional>
#include <string>

namespace quorin::platform {

class Tray {
 public:
  virtual ~Tray() = default;
  // Shows the icon; activating it calls `on_activate` on the UI thread. Fails when the desktop
  // has no tray host. Installing twice keeps the first icon.
  virtual std::expected<void, std::string> install(std::string tooltip, std::function<void()> on_activate) = 0;
};

}  // namespace quorin::platform
