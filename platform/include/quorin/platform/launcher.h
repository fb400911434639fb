#pragma once
// Other programs the user sees: the file manager on a folder.
#include <string>

namespace quorin::platform {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Starts the file manager on a folder without waiting for it; false when it cannot start.
  virtual bool open_folder(const std::string& folder) = 0;
};

}  // namespace quorin::platform
