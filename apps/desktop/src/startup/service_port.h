#pragma once
// The shell's port to the service, made over a job runtime (the process-wide one, or a test's).
#include <memory>

#include "shell/core/service_port.h"

namespace quorin::api {
struct JobRuntime;
}

namespace quorin::desktop {

ServicePort service_port_of(const std::shared_ptr<api::JobRuntime>& runtime);

}  // namespace quorin::desktop
