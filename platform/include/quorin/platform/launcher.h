#pragma once
// Other programs the user sees: the file manager on a folder, the default handler of an address.
#include <string>

namespace quorin::platform {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Starts the file manager on an absolute folder path without waiting for it; false when it
  // cannot start.
  virtual bool open_folder(const std::string& folder) = 0;
  // Hands an address (https:, mailto:, or http: on 127.0.0.1 with a port) to the user's default handler without
  // waiting; false when no handler can start.
  virtual bool open_url(const std::string& address) = 0;
};

}  // namespace quorin::platform
