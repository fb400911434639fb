#pragma once
// The shell's one port to the in-process service beside its router: what the areas need of the
// service's jobs, recordings, providers and runtime. Start-up defines it over the service's
// runtime (startup/service_port.cpp), the one place the desktop reaches that runtime.
#include <functional>
#include <memory>

#include "jobs/history.h"
#include "lib/api_error.h"
#include "lib/clock.h"

namespace quorin::api {
struct JobStore;
struct RecordingStore;
class ModeStore;
class SpeechProvider;
class ManagedRuntime;
}  // namespace quorin::api

namespace quorin::desktop {

struct ServicePort {
  std::shared_ptr<api::JobStore> jobs;
  std::shared_ptr<api::RecordingStore> recordings;
  const Clock* clock{&Clock::system()};
  // The runtime's shared mode store, opened on first use.
  std::function<api::ApiResult<std::shared_ptr<api::ModeStore>>()> mode_store;
  // The local speech provider; null when the service has none.
  std::shared_ptr<api::SpeechProvider> local_provider;
  // Deletes the saved history; the service takes its own guards first.
  std::function<api::ApiResult<api::DeletedHistory>()> delete_history;
};

// The process-wide service's port; an error while its runtime cannot be built.
api::ApiResult<ServicePort> service_port();
// The service's managed speech engine, building the service's context when needed; null without one.
std::shared_ptr<api::ManagedRuntime> local_engine();
// The same, only when the context was built already (stopping an engine never starts one).
std::shared_ptr<api::ManagedRuntime> built_local_engine();
// Counts a capture as a recording in progress of the built engine, so that no model change,
// import or stop restarts the engine mid-dictation; the function returned gives the count back.
std::function<void()> hold_local_engine();

}  // namespace quorin::desktop
