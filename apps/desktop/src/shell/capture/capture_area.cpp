#include "shell/capture/capture_area.h"

#include <thread>

namespace quorin::desktop {

TrySemaphore::Permit wait_for_permit(TrySemaphore& permits) {
  for (;;) {
    if (auto permit = permits.try_acquire()) return std::move(*permit);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace quorin::desktop
