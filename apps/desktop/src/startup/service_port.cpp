#include "startup/service_port.h"

#include "jobs/runtime.h"
#include "jobs/service_context.h"
#include "providers/speech_provider.h"

namespace quorin::desktop {

// The functions hold the runtime, so a port keeps what it reaches alive.
ServicePort service_port_of(const std::shared_ptr<api::JobRuntime>& runtime) {
  ServicePort port;
  port.jobs = runtime->jobs();
  port.recordings = runtime->recordings();
  port.clock = &runtime->clock();
  port.mode_store = [runtime] { return runtime->mode_store(); };
  port.local_provider = api::find_provider(runtime->providers(), api::ProviderId::local);
  port.delete_history = [runtime] { return api::delete_history_request(*runtime); };
  return port;
}

api::ApiResult<ServicePort> service_port() { return service_port_of(TRY(api::shared_runtime())); }

std::shared_ptr<api::ManagedRuntime> local_engine() {
  auto context = api::service_context();
  return context ? (*context)->managed : nullptr;
}

std::shared_ptr<api::ManagedRuntime> built_local_engine() {
  auto context = api::built_service_context();
  return context ? context->managed : nullptr;
}

std::function<void()> hold_local_engine() {
  auto engine = built_local_engine();
  if (!engine) return {};
  engine->recording_started();
  return [engine] { engine->recording_ended(); };
}

}  // namespace quorin::desktop
