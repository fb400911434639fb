#pragma once
// The settings and setup routes: settings read and replaced, the setup report, the execution
// preference, model and runtime actions, and cloud key checks.
#include <functional>
#include <memory>

#include "lib/router.h"
#include "setup/report.h"
#include "setup/settings.h"

namespace quorin::api {

class JobRuntime;

struct SetupAccess {
  std::shared_ptr<SettingsContext> context;
  ProviderVerified verified;
};
using SetupAccessSource = std::function<ApiResult<SetupAccess>()>;

// The settings context with the job runtime's provider readiness.
SetupAccess setup_access(std::shared_ptr<SettingsContext> context, std::shared_ptr<JobRuntime> runtime);

inline constexpr std::uint64_t kSettingsBodyLimit = 65'536;

Router settings_routes(SetupAccessSource access);

}  // namespace quorin::api
