#include "quorin/platform/sim/sim_dialogs.h"

namespace quorin::platform::sim {

void SimDialogs::message(std::string title, std::string text) {
  std::lock_guard lock(m_);
  shown_.emplace_back(std::move(title), std::move(text));
}

Messages SimDialogs::shown() const {
  std::lock_guard lock(m_);
  return shown_;
}

}  // namespace quorin::platform::sim
