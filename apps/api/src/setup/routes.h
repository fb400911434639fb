#pragma once
// The settings and setup routes: settings read and replaced, the setup report, the execution
// preference, model and runtime actions, and cloud key checks.
#include <functional>
#include <memory>

#include "lib/router.h"
#include "setup/report.h"
#include "setup/settings.h"

namespace quorin::api {

struct SetupAccess {
  std::shared_ptr<SettingsContext> context;
  ProviderVerified verified;
};
using SetupAccessSource = std::function<ApiResult<SetupAccess>()>;

// The process-wide settings context with the job runtime's provider readiness.
ApiResult<SetupAccess> shared_setup_access();

inline constexpr std::uint64_t kSettingsBodyLimit = 65'536;

Router settings_routes(SetupAccessSource access = shared_setup_access);

}  // namespace quorin::api
