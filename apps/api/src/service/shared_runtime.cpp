// The process-wide runtime and the routes' fall-backs to it, made over what this root holds: the
// change signal, the latency registry, the service context's provider keys and its local engine.
#include "jobs/change_signal.h"
#include "jobs/runtime.h"
#include "jobs/service_part.h"
#include "limits/storage_budget.h"
#include "local_stt/service_part.h"
#include "service/service.h"
#include "writing/modes/records/document.h"

namespace quorin::api {

ApiResult<RuntimeSetup> runtime_setup_from_environment() {
  const auto config = service_config();
  RuntimeSetup setup;
  auto paths = TRY(resolve_runtime_paths(*config));
  setup.data_dir = paths.data_dir;
  setup.max_upload_bytes = TRY(runtime_upload_limit(*config));
  setup.limits = config->limits;
  setup.modes_dir = paths.state_dir / "modes";
  setup.open_mode_store = default_mode_store_opener();
  setup.read_plan_profile = modes::read_profile_text;
  (void)service_context();  // the provider keys are looked up through it once it exists
  // The lookup reads the environment, then the key files of the service context when it exists.
  LocalEngineSource local{[]() -> std::shared_ptr<ManagedRuntime> {
                            auto context = built_service_context();
                            return context ? context->managed : nullptr;
                          },
                          paths.self_hosted};
  auto& speech = local_speech_part();
  setup.providers =
      new_transcription_providers(*config, provider_key_lookup(), local, &speech.preparations, service_latency());
  setup.local_speech = &speech;
  // Only the engine that works on these folders; another one's downloads are no concern of ours.
  setup.model_engine = [modes_dir = setup.modes_dir]() -> std::shared_ptr<ManagedRuntime> {
    auto context = service_context();
    return context && (*context)->paths.state_dir / "modes" == modes_dir ? (*context)->managed : nullptr;
  };
  setup.rescans = background_rescan_scheduler();
  setup.changes = &local_change_signal();
  setup.latency = service_latency();
  return setup;
}

ApiResult<std::shared_ptr<JobRuntime>> shared_runtime() {
  auto& cell = jobs_part().runtime;
  if (auto runtime = cell.get()) return runtime;
  return cell.get_or_try_init([]() -> ApiResult<std::shared_ptr<JobRuntime>> {
    if (const auto& before = jobs_part().before_runtime) before();
    return JobRuntime::open(TRY(runtime_setup_from_environment()));
  });
}

void reset_shared_runtime() {
  auto& cell = jobs_part().runtime;
  // A pass of its worker still running would go on with (and build again) what the reset drops.
  if (auto runtime = cell.get()) runtime->stop_worker();
  cell.reset();
}

ApiResult<std::shared_ptr<RecordingsContext>> runtime_recordings_context() {
  auto runtime = TRY(shared_runtime());
  return runtime->recordings_context();
}

}  // namespace quorin::api
