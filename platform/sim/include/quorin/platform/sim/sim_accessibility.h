#pragma once
// A simulated accessibility bus that answers or not, as the test sets it.
#include <atomic>

#include "quorin/platform/accessibility.h"

namespace quorin::platform::sim {

class SimAccessibility final : public Accessibility {
 public:
  bool bus_answers() override { return answers.load(); }
  std::atomic<bool> answers{true};
};

}  // namespace quorin::platform::sim
