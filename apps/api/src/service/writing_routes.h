#pragma once
#include <memory>

#include "lib/router.h"
#include "writing/modes/store/mode_store.h"

namespace quorin::api {

// Clean-up, local text model, writing-mode and custom model routes.
Router writing_routes();

// The shared runtime's mode store as the writing modes use it, opening the runtime first.
ApiResult<std::shared_ptr<modes::FileModeStore>> open_runtime_mode_store();

}  // namespace quorin::api
