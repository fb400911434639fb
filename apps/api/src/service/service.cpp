#include "service/service.h"

#include "lib/clock.h"
#include "lib/config.h"
#include "local_stt/preview_routes.h"
#include "setup/settings.h"
#include "writing/modes/store/mode_store.h"

namespace quorin::api {

Service::Service() {
  // The base layer's own process state is made first, so that it outlives this object.
  (void)Clock::system();
  (void)service_config();
  // A local job resumed after a restart needs the saved model selected in the engine; opening the
  // settings selects it. A failure leaves the settings to be opened on first use, as before.
  jobs.before_runtime = [] { (void)settings_context(); };
}

std::shared_ptr<const ServiceConfig> service_config() {
  if (auto installed = installed_service_config()) return installed;
  return std::make_shared<const ServiceConfig>(environment_service_config());
}

Service& service() {
  static Service the_service;
  return the_service;
}

const std::shared_ptr<LatencyRegistry>& service_latency() { return service().latency; }
LocalSpeechPart& local_speech_part() { return service().local_speech; }
TrySemaphore& live_preview_lock() { return service().local_speech.preview_gate; }
JobsPart& jobs_part() { return service().jobs; }
SetupPart& setup_part() { return service().setup; }
LocalTextPart& local_text_part() { return service().local_text; }
CustomModelsPart& custom_models_part() { return service().custom_models; }
ChangeSignal& local_change_signal() { return service().jobs.changes; }

ApiResult<std::shared_ptr<SettingsContext>> settings_context() {
  return service().setup.settings.get_or_try_init([]() -> ApiResult<std::shared_ptr<SettingsContext>> {
    auto context = TRY(service_context());
    return open_settings_context(std::move(context), Clock::system(), &local_change_signal(),
                                 provider_base_addresses(*service_config()));
  });
}

ModeStoreOpener default_mode_store_opener() {
  return [](const ModeStoreSetup& setup) -> ApiResult<OpenedModeStore> {
    // The mode store checks profiles against the process's one custom model list.
    auto store =
        TRY(modes::open_mode_store(setup, nullptr, custom_models_of(setup.modes_dir.parent_path() / "text-models.json"),
                                   local_text_state, provider_key_lookup(), text_bases(*service_config())));
    return OpenedModeStore{store, store};
  };
}

void finish_background_writes() { service().latency->drain_writes(); }

void reset_process_state() {
  finish_background_writes();
  service().account_sync.reset();
  service().vocabulary.reset();
  service().local_text.reset();
  service().custom_models.reset();
  service().setup.settings.reset();
  reset_shared_runtime();
  reset_service_context();
  install_service_config(nullptr);
}

}  // namespace quorin::api
