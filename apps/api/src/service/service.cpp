#include "service/service.h"

#include "lib/clock.h"
#include "lib/config.h"

namespace quorin::api {

Service::Service() {
  // The base layer's own process state is made first, so that it outlives this object.
  (void)Clock::system();
  (void)service_config();
}

Service& service() {
  static Service the_service;
  return the_service;
}

LatencyPart& latency_part() { return service().latency; }
LocalSpeechPart& local_speech_part() { return service().local_speech; }
JobsPart& jobs_part() { return service().jobs; }
SetupPart& setup_part() { return service().setup; }

void reset_process_state() {
  service().vocabulary.reset();
  service().setup.settings.reset();
  reset_shared_runtime();
  reset_service_context();
  install_service_config(nullptr);
}

}  // namespace quorin::api
