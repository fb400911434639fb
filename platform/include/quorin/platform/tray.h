#pragma once
// The program's icon in the desktop's tray: a picture the program draws, a tooltip, and the
// clicks on it. No native menu: the program opens its own menu window.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "quorin/platform/geometry.h"

namespace quorin::platform {

// size x size pixels, 4 bytes each (red, green, blue, alpha, not premultiplied), rows top down.
struct TrayPicture {
  std::uint32_t size{0};
  std::vector<std::uint8_t> rgba;
};

struct TrayClick {
  enum class Button { left, middle, right };
  Button button{Button::left};
  bool pressed{false};  // false: released
  bool double_click{false};
  Point position;  // physical screen pixels
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Shows the icon; clicks reach `on_click` on the UI thread. Fails with "Tray icon unavailable."
  // when the desktop has no tray host. Installing twice keeps the first icon.
  virtual std::expected<void, std::string> install(TrayPicture picture, std::string tooltip,
                                                   std::function<void(TrayClick)> on_click) = 0;
  // Both are best effort: false when the change could not be made.
  virtual bool set_picture(TrayPicture picture) = 0;
  virtual bool set_tooltip(std::string tooltip) = 0;
};

}  // namespace quorin::platform
