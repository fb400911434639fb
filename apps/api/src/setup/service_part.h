#pragma once
// The setup area's part of the process-wide service object: the settings context.
#include "lib/sync.h"
#include "setup/settings.h"

namespace quorin::api {

struct SetupPart {
  OnceCell<SettingsContext, ApiError> settings;
};

// The process's part, held by the service object of the composition root (service/service.h),
// which defines this.
SetupPart& setup_part();

}  // namespace quorin::api
