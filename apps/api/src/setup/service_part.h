#pragma once
// The setup area's part of the process-wide service object: the settings context.
#include "lib/sync.h"
#include "setup/settings.h"

namespace quorin::api {

struct SetupPart {
  OnceCell<SettingsContext, ApiError> settings;
};

}  // namespace quorin::api
