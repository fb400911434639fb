#pragma once
// The jobs area's part of the process-wide service object. Members are destroyed last to first:
// the runtime (whose worker uses everything above it) goes first, the change signal last.
#include <functional>
#include <memory>
#include <mutex>

#include <quorin/platform/secrets.h>

#include "jobs/change_signal.h"
#include "jobs/runtime.h"
#include "jobs/service_context.h"
#include "lib/sync.h"

namespace quorin::api {

struct JobsPart {
  ChangeSignal changes;
  std::mutex installed_m;  // guards the sealer and the catalog
  std::shared_ptr<platform::SecretSealer> sealer;
  ManagedCatalog catalog;
  OnceCell<ServiceContext, ApiError> context;
  OnceCell<JobRuntime, ApiError> runtime;
  // Set by the composition root: what must stand before the runtime resumes saved work (the saved
  // engine selection, which the settings area holds).
  std::function<void()> before_runtime;
};

}  // namespace quorin::api
