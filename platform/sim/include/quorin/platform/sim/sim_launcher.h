#pragma once
// A simulated file manager and address handler: what was asked for is kept for the test.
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
  bool open_url(const std::string& address) override;
  std::vector<std::string> opened() const;
  std::vector<std::string> opened_urls() const;

 private:
  const bool available_;
  mutable std::mutex m_;
  std::vector<std::string> opened_;
  std::vector<std::string> urls_;
};

}  // namespace quorin::platform::sim
