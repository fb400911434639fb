#pragma once
// A simulated file manager: folders asked for are kept for the test.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "quorin/platform/launcher.h"

namespace quorin::platform::sim {

class SimLauncher final : public Launcher {
 public:
  explicit SimLauncher(bool available) : available_(available) {}
  bool open_folder(const std::string& folder) override;
  std::vector<std::string> opened() const;

 private:
  const bool available_;
  mutable std::mutex m_;
  std::vector<std::string> opened_;
};

}  // namespace quorin::platform::sim
