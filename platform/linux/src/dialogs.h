#pragma once
// GTK message dialogs.
#include "quorin/platform/dialogs.h"

namespace quorin::platform::linux_desktop {

class LinuxDialogs final : public Dialogs {
 public:
  void message(std::string title, std::string text) override;
};

}  // namespace quorin::platform::linux_desktop
