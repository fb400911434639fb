#include "shell/capture/capture_area.h"

#include <thread>

#include "shell/core/service_port.h"

namespace quorin::desktop {

TrySemaphore::Permit wait_for_permit(TrySemaphore& permits) {
  for (;;) {
    if (auto permit = permits.try_acquire()) return std::move(*permit);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

api::ApiResult<std::shared_ptr<api::ModeStore>> open_runtime_mode_store() { return TRY(service_port()).mode_store(); }

std::shared_ptr<api::SpeechProvider> runtime_local_provider() {
  auto service = service_port();
  return service ? service->local_provider : nullptr;
}

}  // namespace quorin::desktop
