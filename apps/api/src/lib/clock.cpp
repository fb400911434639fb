#include "lib/clock.h"

namespace quorin {

std::uint64_t SystemClock::now_ms() const {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

Clock& Clock::system() {
  static SystemClock clock;
  return clock;
}

}  // namespace quorin
