#pragma once
// A copy of what a simulated part's mutex guards, taken under the lock: a handler copied so is
// called once the lock is let go, and may then set another handler.
#include <mutex>

namespace quorin::platform::sim {

template <class T>
T locked_copy(std::mutex& m, const T& value) {
  std::lock_guard lock(m);
  return value;
}

}  // namespace quorin::platform::sim
