#pragma once
// Simulated message dialogs, kept for the test to read.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "quorin/platform/dialogs.h"

namespace quorin::platform::sim {

using Messages = std::vector<std::pair<std::string, std::string>>;  // title, text

class SimDialogs final : public Dialogs {
 public:
  void message(std::string title, std::string text) override;
  Messages shown() const;

 private:
  mutable std::mutex m_;
  Messages shown_;
};

}  // namespace quorin::platform::sim
