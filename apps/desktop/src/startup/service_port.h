#pragma once
// What the shell's port to the service is made over: the job runtime's stores and members (the
// process-wide runtime's, or a test's).
#include <functional>
#include <memory>
#include <span>

#include "lib/clock.h"
#include "shell/core/service_port.h"

namespace quorin::api {
struct JobRuntime;
struct JobStore;
struct RecordingStore;
class ModeStore;
class SpeechProvider;
namespace modes {
class FileModeStore;
}
}  // namespace quorin::api

namespace quorin::desktop {

struct ServiceParts {
  std::shared_ptr<api::JobStore> jobs{};
  std::shared_ptr<api::RecordingStore> recordings{};
  const Clock* clock{&Clock::system()};
  // The runtime's shared mode store, opened on first use.
  std::function<api::ApiResult<std::shared_ptr<api::ModeStore>>()> mode_store{};
  // The local speech provider; null when the service has none.
  std::shared_ptr<api::SpeechProvider> local_provider{};
  std::function<api::ApiResult<api::DeletedHistory>()> delete_history{};
  std::function<api::ApiResult<void>(std::span<const Uuid>, bool)> clear_storage{};
  // The same mode store with its captured modes, live attempts and drafts; unavailable when empty.
  std::function<api::ApiResult<std::shared_ptr<api::modes::FileModeStore>>()> writing_modes{};
};

ServicePort service_port_of(ServiceParts parts);
ServicePort service_port_of(const std::shared_ptr<api::JobRuntime>& runtime);

}  // namespace quorin::desktop
