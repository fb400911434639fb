#pragma once
// The AT-SPI bus: assistive technologies reach applications through it.
#include "quorin/platform/accessibility.h"

namespace quorin::platform::linux_desktop {

class LinuxAccessibility final : public Accessibility {
 public:
  bool bus_answers() override;
};

}  // namespace quorin::platform::linux_desktop
