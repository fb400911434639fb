#include "shell/capture/capture_area.h"

#include <thread>

#include "jobs/runtime.h"

namespace quorin::desktop {

TrySemaphore::Permit wait_for_permit(TrySemaphore& permits) {
  for (;;) {
    if (auto permit = permits.try_acquire()) return std::move(*permit);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

api::ApiResult<std::shared_ptr<api::ModeStore>> open_runtime_mode_store() {
  auto runtime = TRY(api::shared_runtime());
  return api::open_mode_store(*runtime);
}

std::shared_ptr<api::SpeechProvider> runtime_local_provider() {
  auto runtime = api::shared_runtime();
  if (!runtime) return nullptr;
  return api::find_provider((*runtime)->providers, api::ProviderId::local);
}

}  // namespace quorin::desktop
